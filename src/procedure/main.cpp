// touchcal: five-point touch calibration on a framebuffer board.
// It takes no arguments; any that are given are ignored.
#include "procedure/procedure.h"

int main()
{
    return run_procedure();
}
