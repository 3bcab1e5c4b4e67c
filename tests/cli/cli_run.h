// Runs pagrove-cli (PG_CLI_PATH) through the shell and keeps its exit code,
// standard output and standard error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace pgtest {

struct TCliRun {
  int Exit = -1;
  std::string Out, Err;
};

inline std::string Slurp(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/// Env: variable settings put before the command ("PG_THREADS=2").
inline TCliRun RunCli(const std::string& Args, const std::string& Env = "") {
  const std::string stem = "/tmp/pg_cli_run_" + std::to_string(::getpid());
  const std::string out = stem + "_out", err = stem + "_err";
  const std::string cmd = Env + " " + std::string(PG_CLI_PATH) + " " + Args + " >" + out + " 2>" + err;
  const int status = std::system(cmd.c_str());
  TCliRun r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = Slurp(out);
  r.Err = Slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

}  // namespace pgtest
