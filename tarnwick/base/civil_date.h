// A day of the calendar as year, month and day.
#pragma once

namespace tarnwick {

struct CivilDate {
  int year = 1;
  int month = 1;
  int day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

}  // namespace tarnwick
