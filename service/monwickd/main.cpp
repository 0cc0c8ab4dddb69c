// monwickd: the status service daemon; no arguments, runs until SIGTERM.
#include "service/monwickd/Daemon.h"

int main() {
    return orvan::monwick::RunMonwickd();
}
