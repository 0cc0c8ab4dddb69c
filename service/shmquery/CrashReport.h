// shmquery's error log and the form of its crash report.
#pragma once

namespace orvan::shmquery {

inline constexpr char kErrorLogPath[] = "/tmp/shmquery.err";

// Points standard error at `path`, appending; when missing, the file is
// created exclusively with mode 0666 (not less the umask: every user's
// shmquery appends to it, root's too). A symbolic link, a file that is not
// a regular file, one with more than one name (a hard link), for root a
// file another user owns, or one that cannot be opened leaves standard
// error as it was; returns false then.
bool AppendErrorsTo(const char* path);

// How many words of the command line the crash report keeps: the program
// name and the words that choose what runs (the command, or the slot or
// queue and its subcommand), never a value (a community, an interval, a
// semaphore's slot text).
int CrashWordCount(int argc, const char* const* argv);

// Prepares the common crash report (CrashHandler.h) with shmquery's line,
// "\n[shmquery] <asctime> crashed!! argv[]= " and the first
// CrashWordCount() words of the command line (each cut to 1023 bytes),
// each followed by a blank, then "\n". Install it with
// InstallCrashHandler().
void KeepCrashWords(int argc, const char* const* argv);

}  // namespace orvan::shmquery
