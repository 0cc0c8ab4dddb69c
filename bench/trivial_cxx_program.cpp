// The C++ floor for bench/shmquery-vs-trivial: a program that does nothing
// but is linked against the C++ runtime (libstdc++, libgcc_s, libm), as every
// C++ program is unless those system libraries are linked statically.
#include <string>

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    return first.size() > 4096 ? 1 : 0;
}
