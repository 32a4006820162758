#include "model/record_id.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace model {

std::string MakeRecordID(std::chrono::system_clock::time_point now, int randomNumber,
                         unsigned long long random48) {
  using namespace std::chrono;
  const auto sinceEpoch = now.time_since_epoch();
  const auto secs = floor<seconds>(sinceEpoch);
  const long long millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d%03lld%04d%012llX",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec, millis, randomNumber % 10000, random48 & 0xFFFFFFFFFFFFULL);
  return buffer;
}

std::string NewRecordID() {
  static std::mt19937_64 engine{std::random_device{}()};
  static std::string previous;
  std::uniform_int_distribution<int> number(0, 9999);
  std::string id;
  do {
    id = MakeRecordID(std::chrono::system_clock::now(), number(engine), engine());
  } while (id == previous);
  previous = id;
  return id;
}

}  // namespace model
