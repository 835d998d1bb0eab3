#pragma once
// Runs an external tool (ffmpeg, lame, ...) with an argument vector, never
// through a shell, so names with spaces or quotes reach it unchanged.
#include <filesystem>
#include <string>
#include <vector>

namespace vt::testserver {

// Runs argv[0] (searched on PATH) and waits for it. Standard input is
// /dev/null; standard output goes to `stdout_path` (or /dev/null when
// empty), standard error to /dev/null. Returns the exit status; a program
// that cannot be started or dies from a signal gives -1.
int run_process(const std::vector<std::string>& argv,
                const std::filesystem::path& stdout_path = {});

// Like run_process, but throws std::runtime_error naming the program when
// the exit status is not 0.
void run_checked(const std::vector<std::string>& argv,
                 const std::filesystem::path& stdout_path = {});

}  // namespace vt::testserver
