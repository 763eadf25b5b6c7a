#include "tarnwick/base/title.h"

namespace tarnwick {

std::string Title() { return std::string(PROG) + " " + VER; }

std::string Rule(std::size_t width) {
  std::string rule(width, '-');
  for (std::size_t i = 1; i < width; i += 2) rule[i] = '=';
  return rule;
}

}  // namespace tarnwick
