#!/usr/bin/env bash
# .ci/markdown-fences on small Markdown files: well-formed blocks pass, and
# a block never closed or closed by a fence with text after it is named by
# file and line, with status 1, also when a good file follows the bad one.
# File names are taken from the folder it is run in.
#   markdown_fences_test.sh MARKDOWN_FENCES SCRATCH_DIR
set -u
lint=$1
scratch=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch/docs"
cd "$scratch/docs" || exit 1

# Fences of both kinds; a longer fence holds a shorter one, a tilde block
# holds backticks, an info string on the opening fence, indented fences.
cat > good.md <<'MD'
# Title

```sh
echo one
```

````markdown
```c
int x;
```
````

~~~
```
~~~

  ```
  indented
  ```
MD
cat > unclosed.md <<'MD'
text

```sh
echo never closed
MD
cat > closed-with-text.md <<'MD'
```
code
``` not a closing fence
more code
```
MD
cat > tilde-with-text.md <<'MD'
~~~
code
~~~~ text
~~~
MD

# name | files | status | what standard error holds, line by line
cases=(
    "good|good.md|0|"
    "unclosed|unclosed.md|1|unclosed.md:3: the code block opened here is never closed"
    "closed with text|closed-with-text.md|1|closed-with-text.md:3: the code block opened at line 1 closes with text after its fence: \`\`\` not a closing fence"
    "tilde closed with text|tilde-with-text.md|1|tilde-with-text.md:3: the code block opened at line 1 closes with text after its fence: ~~~~ text"
    "a good file after a bad one|unclosed.md good.md|1|unclosed.md:3: the code block opened here is never closed"
    "two bad files|closed-with-text.md unclosed.md|1|closed-with-text.md:3: the code block opened at line 1 closes with text after its fence: \`\`\` not a closing fence
unclosed.md:3: the code block opened here is never closed"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name files want_status want_err <<< "$entry"
    want_err=${entry#*|*|*|}
    read -r -a args <<< "$files"
    status=0
    "$lint" "${args[@]}" > out 2> err || status=$?
    [ "$status" -eq "$want_status" ] || fail "$name: status $status, not $want_status: $(cat err)"
    [ "$(cat err)" = "$want_err" ] || fail "$name: said '$(cat err)', not '$want_err'"
    if [ "$want_status" -eq 0 ]; then
        [ "$(cat out)" = "markdown fences: ${#args[@]} files, every code block closed by a bare fence" ] ||
            fail "$name: printed '$(cat out)'"
    else
        [ ! -s out ] || fail "$name: printed '$(cat out)' on standard output"
    fi
done

# A path relative to a folder further down.
status=0
(cd .. && "$lint" docs/unclosed.md) > out 2> err || status=$?
if [ "$status" -ne 1 ] || [ "$(cat err)" != "docs/unclosed.md:3: the code block opened here is never closed" ]; then
    fail "from the folder above: status $status, said '$(cat err)'"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "markdown fences: ${#cases[@]} cases and a relative path as expected"
