// What the Windows tests need of the system past the platform: whether they
// run under Wine, links made however this system lets a program make them,
// and a look at or the removal of a directory's entries.
#pragma once

#include <string>

namespace tarnwick::win32_links {

/// Wine keeps no share modes for directories; Windows does.
bool UnderWine();

/// Makes `link` a link to `target` (a directory when `to_dir`), both in
/// `dir`, however this system lets a program make one: a symbolic link,
/// else for a directory a junction. Wine 8 makes neither but shows a Unix
/// symbolic link as a reparse point, and starts Unix programs, though it
/// does not wait for them: ln's link stands in, looked for until it shows.
/// False where no program here can make a link.
bool MakeLink(const std::string& dir, const std::string& link, const std::string& target,
              bool to_dir);

/// A directory of its own in the temporary folder, made here: its name is
/// `prefix`, this process's id and a count, and it is taken only where
/// making it succeeded, so tests run side by side never share one (a name
/// merely found free can be taken by another process before it is made).
/// Empty where none could be made.
std::wstring MadeTempDir(const std::wstring& prefix);

/// The same in the ANSI code page, for the tests that use the A calls.
std::string MadeTempDir(const std::string& prefix);

/// The entries of the directory `dir`, "." and ".." included.
int EntriesIn(const std::string& dir);

/// Removes the directory `dir` and all in it; a link goes itself, never
/// what it leads to.
void RemoveTree(const std::string& dir);

}  // namespace tarnwick::win32_links
