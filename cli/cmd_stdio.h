// "-" for the standard input or output of a command that reads or writes a
// file whole. Standard input is read to its end into an unlinked temporary
// file before the command reads it (the readers seek: a pipe cannot be read
// in place); an output of "-" is saved to a temporary file as any output is,
// and copied to standard output only once the command succeeded, so that a
// failed command writes nothing there. Messages name either as "-".
#pragma once

#include <string>

namespace pgcli {

/// When In is "-": standard input read whole into a temporary file whose
/// path replaces In (a second "-" gets the same file). False with Error set
/// when it cannot be read or stored.
bool TakeStdInput(std::string& In, std::string& Error);

/// When Out is "-": Out becomes the path of a temporary file, named with
/// Extension (".tif": the type a save gives it), that FinishStdOutput copies
/// to standard output. False with Error set when no temporary folder can be
/// made.
bool TakeStdOutput(std::string& Out, std::string& Error, const std::string& Extension = ".tif");

/// True once TakeStdOutput gave a path: the command's output goes to
/// standard output, its notes go to standard error.
bool WritesStdOutput();

/// After a command: when it succeeded (Code 0) and wrote an output of "-",
/// its bytes go to standard output; the temporary files are removed either
/// way. Returns Code, or the output error's code after its message when
/// standard output cannot take the bytes.
int FinishStdStreams(const std::string& Cmd, int Code);

/// Name as messages show it: "-" for the temporary files above, else Name.
std::string ShownName(const std::string& Name);

/// Text with every temporary path above in it shown as "-".
std::string ShownText(std::string Text);

}  // namespace pgcli
