// tamblirox-inspect: the diagnostic command for libtamblirox on the
// controller (see --help).
#include "commands.h"

#include <cstdio>

int main(int argc, char **argv) {
    return tbx::inspect::run(argc, argv, stdout, stderr);
}
