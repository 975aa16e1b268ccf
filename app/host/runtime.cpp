#include "app/host/runtime.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/host/diagnostics.h"

namespace host {

namespace {

std::size_t worker_count(std::size_t asked) {
    if (asked != 0)
        return asked;
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

} // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(worker_count(workers)), blocking_(blocking_threads != 0 ? blocking_threads : 4) {}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

void Runtime::report_escaped(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        diagnose(std::string("a task failed: ") + e.what());
    } catch (...) {
        diagnose("a task failed");
    }
}

} // namespace host
