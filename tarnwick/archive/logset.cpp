#include "tarnwick/archive/logset.h"

namespace tarnwick {

const LogRow kLogTable[7] = {
    {"mutil", Layout::kMutil, 39},
    {"server_binkp", Layout::kServer, 39},
    {"fidopoll", Layout::kServer, 39},
    {"server_telnet", Layout::kServer, 39},
    {"server_events", Layout::kServer, 39},
    {"server_nntp", Layout::kServer, 41},
    {"node", Layout::kNode, 41},
};

RunState::RunState(Platform& os, std::vector<std::string> params)
    : os_(os), params_(std::move(params)) {
  OUTPUT.AttachConsole(StdStream::kOutput);
  INPUT.AttachConsole(StdStream::kInput);
}

std::string LogName(const LogRow& row, std::int32_t node) {
  std::string name = row.name;
  if (row.layout == Layout::kNode) name += std::to_string(node);
  return name + ".log";
}

std::string RunState::MainName(const LogRow& row, std::int32_t node) { return LogName(row, node); }

std::string RunState::TempName(const LogRow& row, std::int32_t node) {
  std::string name = MainName(row, node);
  return name.replace(name.size() - 4, 4, ".bak");
}

void RunState::OpenFixedLogs() {
  for (const LogRow& row : kLogTable) {
    if (row.layout == Layout::kNode) break;
    const std::string path = "logs\\" + MainName(row);
    replacement_.RestoreFromTemp(path);
    // A FIFO, device or link in a log's place is passed over as a directory
    // is: only a plain file is a log.
    files(row).present = os_.IsPlainFile(path);
    if (!files(row).present) continue;
    TextFile& log = files(row).main;
    log.Assign(path);
    // The fidopoll log is opened by its own reader when its turn comes.
    if (&row == &kFidopollRow) continue;
    log.Reset();
  }
  for (const LogRow& row : kLogTable) {
    if (row.layout != Layout::kNode) files(row).temp.Assign(TempName(row));
  }
}

LogToRead RunState::ToRead(const LogRow& row, std::int32_t node) {
  LogFiles& log = files(row);
  return {row.layout, log.main, {MainName(row, node), row.rule_width, log.main.handle()}};
}

void RunState::NODESCAN() {
  Failures::Frame frame(failures_, "NODESCAN");
  for (std::int32_t node = 0; node <= 255; ++node) {
    const std::string path = "logs\\" + MainName(kNodeRow, node);
    replacement_.RestoreFromTemp(path);
    if (!os_.IsPlainFile(path)) continue;
    LogFiles& log = files(kNodeRow);
    log.main.Assign(path);
    log.main.Reset();
    log.present = true;
    RESETNODE(node, READNODE(node));
  }
  // The node logs come last: the archive tree is done with.
  Check(tree_.EndRun());
}

void RunState::CloseWrittenFiles() {
  // Whole lines written so far reach the disk; the run is over, so nothing
  // is checked any more.
  tree_.AbandonArchive();
  for (const LogRow& row : kLogTable) files(row).temp.Abandon();
  (void)tree_.EndRun();
}

}  // namespace tarnwick
