// qvdisk's commands, each in a file of its own that gives it its words
// (define*), checks them (check*), makes ready what must hold before the
// driver starts (prepare*) and runs on the started driver. CommandTable.cpp
// lists them.
#pragma once

#include <string>
#include <vector>

#include "host/qvdisk/CommandLine.h"
#include "host/qvdisk/DiskHost.h"

namespace CLI {
class App;
}

namespace qvdisk {

void defineInquiry(CLI::App& command, Options& options);
int runInquiry(DiskHost& host, const Options& options);

void defineCapacity(CLI::App& command, Options& options);
int runCapacity(DiskHost& host, const Options& options);

void defineRead(CLI::App& command, Options& options);
bool checkRead(CLI::App& command, Options& options, const std::vector<std::string>& unexpected);
int runRead(DiskHost& host, const Options& options);

void defineWrite(CLI::App& command, Options& options);
void prepareWrite(Options& options);
int runWrite(DiskHost& host, const Options& options);

void defineVerify(CLI::App& command, Options& options);
int runVerify(DiskHost& host, const Options& options);

void defineServe(CLI::App& command, Options& options);
bool checkServe(CLI::App& command, Options& options, const std::vector<std::string>& unexpected);
void prepareServe(Options& options);
int runServe(DiskHost& host, const Options& options);

}  // namespace qvdisk
