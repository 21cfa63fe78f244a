// Reading back the monitor-table CSV files the table command writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MonitorCsv {
    std::string header;
    std::vector<std::string> rows; // without their newline
    std::vector<int64_t> seq;      // seqId of each row
    bool whole = true;             // every row complete: 28 fields, newline-terminated
};

// Local time is UTC while it lives (the rows carry ctime text).
class ScopedUtc {
  public:
    ScopedUtc();
    ~ScopedUtc();

  private:
    std::string old_;
    bool had_ = false;
};

// Parses the text of one CSV file.
MonitorCsv parse_monitor_csv(const std::string &text);
// True when seq counts up by one from its first value.
bool seq_continuous(const std::vector<int64_t> &seq);
