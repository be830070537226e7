// Starting a program with the stand-in preloaded, so that it can never run
// against the machine's own devices unnoticed.
#pragma once

#include <string>
#include <vector>

namespace sim {

// Descriptors 0, 1 and 2 of this process are open (a closed one gets
// /dev/null), so no descriptor it opens later takes their place.
void ensure_standard_descriptors();

// The preload library as LD_PRELOAD can name it. The dynamic loader splits
// LD_PRELOAD at blanks and colons and rewrites what follows a '$', so a
// path holding one is reached through a symbolic link in a private
// temporary folder (`link_dir`, to be
// removed with remove_preload_link); false with `error` when the library
// cannot be read or the link cannot be made.
bool preload_path(const std::string &library, std::string *use, std::string *link_dir,
                  std::string *error);
void remove_preload_link(const std::string &link_dir);

// The runner's end of the handshake with the preload library. Each piece
// of text comes with the process that sent it, as the kernel tells
// (SO_PASSCRED), so what one process writes never counts as another's:
// a process is heard only in the order the stand-in speaks (start, then
// ready or failed, then, once let go, error), so a helper or the program's
// own main writing on the descriptor is not taken for the stand-in.
struct handshake {
    int fd;
    bool started;              // the stand-in began to start in a process of the program
    bool confirmed;            // the stand-in said it serves a process of the program
    bool failed;               // the stand-in could not start
    std::string why;           // the stand-in's reason when it failed
    std::string output_error;  // an output the stand-in could not write, and why
    std::string token;         // sent with each go; the stand-in's later lines carry it
    // The program's executable as DEVICE:INODE: only a process running it
    // (or an emulator whose words name it) is heard to start. Empty: any.
    std::string program_id;
    // Per sending process: where it is in the stand-in's start, and its
    // unfinished line.
    struct speaker {
        long pid;
        int stage;  // 0 nothing said, 1 started, 2 let go
        std::string pending;
    };
    std::vector<speaker> speakers;
};

// A file as DEVICE:INODE (what it is, whatever path names it); empty when
// there is none.
std::string file_identity(const std::string &path);

// Readies the runner's end (the sender of each message is wanted); false
// when the kernel will not say it.
bool hear_senders(int fd);

// A new token for a run's handshake: hex digits from the kernel's random
// source.
std::string handshake_token();

// Reads what the stand-in said so far and lets each process that said it
// is ready go on. The stand-in speaks only in processes that run the
// program's executable (each of them, at each exec); the others, a shell
// or a helper, it leaves alone. Closes the descriptor at its end; false
// once it is closed.
bool serve_handshake(handshake *h);

}  // namespace sim
