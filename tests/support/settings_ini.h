// Setting keys of a settings text, for tests that run the program with a
// settings file of their own. A line "N = value" (not a ';' comment) is key
// N; a key set here and missing from the text is added at its end. Every
// line ends in CR LF, as the program writes them.
#pragma once
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace testing_support {

inline std::string SettingLine(int key, const std::string& value) {
  return std::to_string(key) + " =" + (value.empty() ? "" : " " + value) + "\r\n";
}

inline std::string SetSettingKeys(const std::string& ini, const std::map<int, std::string>& keys) {
  std::string out;
  std::set<int> done;
  for (size_t at = 0; at < ini.size();) {
    size_t end = ini.find('\n', at);
    end = end == std::string::npos ? ini.size() : end + 1;
    std::string line = ini.substr(at, end - at);
    at = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t eq = line.find('=');
    if (eq != std::string::npos && !line.empty() && line[0] != ';') {
      const int key = std::atoi(line.substr(0, eq).c_str());
      if (auto it = keys.find(key); it != keys.end()) {
        out += SettingLine(key, it->second);
        done.insert(key);
        continue;
      }
    }
    out += line + "\r\n";
  }
  for (const auto& [key, value] : keys)
    if (!done.count(key)) out += SettingLine(key, value);
  return out;
}

}  // namespace testing_support
