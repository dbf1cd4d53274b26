// Tricky settings files and what the Windows profile functions read from
// them. The same table runs against the simulated PC (unit tests) and the
// real functions under wine64 (platform_checks), so the two must agree.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace qvltest {

struct ProfileQuery {
  const char* section;
  const char* key;  // null: GetPrivateProfileSectionA of `section`
  std::string expected;  // for a section: the entries, each NUL-terminated
};

struct ProfileCase {
  const char* what;
  std::string file;
  std::vector<ProfileQuery> queries;
};

inline std::vector<ProfileCase> ProfileCases() {
  using namespace std::string_literals;
  const std::string longValue(300, 'x');
  return {
      {"quotes",
       "[QVHub]\r\nA=\"quoted\"\r\nB='single'\r\nC=\"mixed'\r\nD=\"\r\nE=\"\"\r\nF=\"in\"side\"\r\n",
       {{"QVHub", "A", "quoted"},
        {"QVHub", "B", "single"},
        {"QVHub", "C", "\"mixed'"},
        {"QVHub", "D", "\""},
        {"QVHub", "E", ""},
        {"QVHub", "F", "in\"side"},
        {"QVHub", nullptr, "A=\"quoted\"\0B='single'\0C=\"mixed'\0D=\"\0E=\"\"\0F=\"in\"side\"\0"s}}},
      {"blanks",
       "  [QVHub]  \r\n  K1 =  spaced value  \r\n\tK2\t=\tv\t\r\n\r\n   \r\nK3=\r\n",
       {{"QVHub", "K1", "spaced value"},
        {"QVHub", " K2 ", "v"},
        {"QVHub", "K3", ""},
        {"QVHub", nullptr, "K1=spaced value\0K2=v\0K3=\0"s}}},
      {"comments",
       "; top\r\n[QVHub]\r\n;K=commented\r\nK=real\r\n# hash=1\r\nL=v ; note\r\n",
       {{"QVHub", "K", "real"},
        {"QVHub", "L", "v ; note"},
        {"QVHub", nullptr, "K=real\0# hash=1\0L=v ; note\0"s}}},
      {"duplicate keys and sections",
       "[QVHub]\nK=first\nK=second\n[Other]\nB=2\n[qvhub]\nC=3\n",
       {{"QVHub", "K", "first"}, {"QVHUB", "C", ""}, {"Other", "b", "2"}, {"QVHub", nullptr, "K=first\0K=second\0"s}}},
      {"missing equals sign",
       "[QVHub]\nNoEquals\nK=v\n=nameless\n",
       {{"QVHub", "NoEquals", ""}, {"QVHub", "K", "v"}, {"QVHub", nullptr, "NoEquals\0K=v\0=nameless\0"s}}},
      {"a long value is cut to the buffer",
       "[QVHub]\nLong=" + longValue + "\n",
       {{"QVHub", "Long", longValue.substr(0, 259)}}},
      {"CR alone ends lines too",
       "[QVHub]\rK=v\r[B]\rX=1",
       {{"QVHub", "K", "v"}, {"B", "X", "1"}, {"QVHub", nullptr, "K=v\0"s}}},
      {"keys before the first section and a missing section",
       "K=outside\n[QVHub]\nJ=inside\n",
       {{"QVHub", "K", ""}, {"QVHub", "J", "inside"}, {"Nowhere", "J", ""}, {"Nowhere", nullptr, ""}}},
      {"a UTF-8 byte-order mark",
       "\xEF\xBB\xBF[QVHub]\nK=v\n",
       {{"QVHub", "K", "v"}}},
      {"a UTF-16 file with its byte-order mark",
       "\xFF\xFE[\0Q\0V\0H\0u\0b\0]\0\r\0\n\0K\0=\0v\0"s,
       {{"QVHub", "K", "v"}}},
      {"brackets",
       "[QVHub] trailing\nK=v\n[Sec;tion]\nS=1\n[No close\nN=1\n",
       {{"QVHub", "K", "v"}, {"Sec;tion", "S", "1"}, {"Sec;tion", "N", "1"}}},
  };
}

// Runs every case: `place` writes a file and gives the path to read it by
// (with an empty name: the directory, ending in a separator); `report` is
// told each query's outcome. Returns the number of failed queries.
inline int CheckProfileCases(qvl::plat::Profile& profile,
                             const std::function<std::string(const std::string&, const std::string&)>& place,
                             const std::function<void(bool, const std::string&)>& report) {
  int failures = 0;
  int n = 0;
  for (const ProfileCase& c : ProfileCases()) {
    const std::string path = place("profile" + std::to_string(n++) + ".ini", c.file);
    for (const ProfileQuery& q : c.queries) {
      std::string got;
      // A file that was read leaves no error but "not found" (2) behind: the
      // settings load takes any other one for a file it could not read.
      std::uint32_t error = 0;
      if (q.key) {
        char buffer[260];
        const std::uint32_t len =
            profile.GetPrivateProfileString(q.section, q.key, "", buffer, sizeof buffer, path, error);
        got.assign(buffer, len);
      } else {
        std::vector<char> buffer(c.file.size() + 2, '\x7F');
        const std::uint32_t len =
            profile.GetPrivateProfileSection(q.section, buffer.data(), static_cast<std::uint32_t>(buffer.size()), path);
        got.assign(buffer.data(), len);
      }
      const bool ok = got == q.expected && (error == 0 || error == 2);
      if (!ok) ++failures;
      std::string shown;
      for (char ch : got) shown += ch == '\0' ? std::string("\\0") : std::string(1, ch);
      report(ok, std::string(c.what) + ": [" + q.section + "] " + (q.key ? q.key : "(section)") + " -> \"" +
                     shown + "\" (error " + std::to_string(error) + ")");
    }
  }
  // A file that is not there gives the default, its trailing blanks cut.
  char buffer[16];
  std::uint32_t error = 0;
  const std::uint32_t len = profile.GetPrivateProfileString("QVHub", "K", "def  ", buffer, sizeof buffer,
                                                            place("", "") + "absent.ini", error);
  const bool ok = std::string(buffer, len) == "def" && error == 2;
  if (!ok) ++failures;
  report(ok, "a missing file gives the default");
  return failures;
}

}  // namespace qvltest
