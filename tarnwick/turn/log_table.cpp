#include "tarnwick/turn/log_table.h"

namespace tarnwick {

std::string LogName(const LogRow& row, std::int32_t node) {
  std::string name = row.name;
  if (row.layout == Layout::kNode) name += std::to_string(node);
  return name + ".log";
}

std::vector<NamedLog> AllLogs() {
  std::vector<NamedLog> logs;
  for (const LogRow& row : kLogTable) {
    for (std::int32_t n = row.first_number; n <= row.last_number; ++n) {
      logs.push_back({&row, LogName(row, n)});
    }
  }
  return logs;
}

std::string TempName(const std::string& log_name) {
  return log_name.substr(0, log_name.size() - 4) + ".bak";
}

std::string ShownName(const std::string& name) { return "logs\\" + name; }

}  // namespace tarnwick
