// Small helpers shared by the tests.
#pragma once

#include <string>
#include <vector>

namespace pgtest {

/// Path of a file under the shared test data folder.
std::string TestData(const std::string& relative);
/// Names of the files of a folder of the shared test data, sorted.
std::vector<std::string> TestDataFiles(const std::string& Folder);
/// A file name as a test case name (every character but letters and digits
/// becomes '_').
std::string CaseName(const std::string& FileName);
/// Bytes of a file, empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string& path);
/// Ways a file can change under a program that holds it open.
enum class TFileChange { Rewritten, Grown, Replaced, Removed };
inline constexpr TFileChange kFileChanges[] = {TFileChange::Rewritten, TFileChange::Grown, TFileChange::Replaced,
                                               TFileChange::Removed};
/// Changes File on disk: Rewritten keeps its size and bytes and only moves
/// its modification time, Grown appends to it, Replaced renames a copy of it
/// over it (a new file at the same path), Removed deletes it. False when
/// the change could not be made.
bool ChangeFileOnDisk(const std::string& File, TFileChange Change);
/// Number of temporary files of this process whose names start with Prefix
/// that are still open (descriptors pointing at deleted files in $TMPDIR).
int OpenTempFiles(const std::string& Prefix);
/// Runs Command through the shell and gives what it printed (its errors
/// too unless WithErrors is false); Status receives pclose's status, -1
/// when it could not start.
std::string Shell(const std::string& Command, int& Status, bool WithErrors = true);
/// Whether a program of that name is on the PATH.
bool HaveTool(const char* Name);

}  // namespace pgtest
