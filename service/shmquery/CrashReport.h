// shmquery's error log and crash report.
#pragma once

namespace orvan::svc {

inline constexpr char kErrorLogPath[] = "/tmp/shmquery.err";

// Points standard error at `path`, appending, created 0666 (less the umask)
// when missing. A symbolic link, a file that is not a regular file, or one
// that cannot be opened leaves standard error as it was; returns false then.
bool AppendErrorsTo(const char* path);

// Keeps the first four words of the command line (the program name
// included, each cut to 1023 bytes) for the crash report.
void KeepCrashWords(int argc, const char* const* argv);

// Installs hCrash for SIGSEGV, SIGBUS and SIGABRT.
void InstallCrashHandler();

// Resets the three signals to their default actions, writes
// "\n[shmquery] <asctime> crashed!! argv[]= " and each kept word followed by
// a blank, then a line end, to standard error, and exits with status 0.
void hCrash(int signal);

}  // namespace orvan::svc
