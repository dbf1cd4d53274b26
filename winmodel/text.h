// Text helpers of the Windows model: its ANSI code page is Latin-1; Windows
// paths map onto the host's.
#pragma once
#include <string>

namespace qvl::wm {
std::string WideToAnsiLatin1(const std::wstring& text);  // characters above 0xFF become '?'
std::wstring AnsiToWideLatin1(const std::string& text);
std::string UpperLatin1(std::string text);
// Windows file-name pattern match ('*' and '?'), without regard to case.
bool WildcardMatch(const std::string& pattern, const std::string& name);
// Whether the last part of a Windows path has an extension ("cmd.exe").
bool HasFileExtension(const std::string& path);
// Host path for a Windows-form path: backslashes become separators, a drive
// letter is dropped.
std::string HostPath(const std::wstring& windowsPath);
std::wstring WindowsPath(const std::string& hostPath);
}  // namespace qvl::wm
