#include "tarnwick/turn/log_table.h"

namespace tarnwick {

std::string LogName(const LogRow& row, std::int32_t node) {
  std::string name = row.name;
  if (row.layout == Layout::kNode) name += std::to_string(node);
  return name + ".log";
}

std::string TempName(const std::string& log_name) {
  return log_name.substr(0, log_name.size() - 4) + ".bak";
}

std::string ShownName(const std::string& name) { return "logs\\" + name; }

}  // namespace tarnwick
