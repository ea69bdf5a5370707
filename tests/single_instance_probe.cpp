// A stand-in program for the single-instance tests: it runs the guard on the sockets of the
// identifier in VORLU_PROBE_IDENTIFIER, with the data folder in VORLU_PROBE_DATA_FOLDER, and its
// own arguments. A second launch hands over and exits 0 inside the guard; the first prints
// "first" (or "unguarded") and then one JSON line per hand-over, until its standard input closes.
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/single_instance.h"

int main(int argc, char** argv) {
    const char* identifier = std::getenv("VORLU_PROBE_IDENTIFIER");
    const char* data_folder = std::getenv("VORLU_PROBE_DATA_FOLDER");
    if (identifier == nullptr || data_folder == nullptr) {
        std::cerr << "VORLU_PROBE_IDENTIFIER or VORLU_PROBE_DATA_FOLDER is not set\n";
        return 2;
    }
    static std::mutex out;
    const auto outcome = vorlu::app::acquire_single_instance(
        vorlu::app::single_instance_socket_path(identifier),
        vorlu::app::own_single_instance_socket_path(data_folder, identifier),
        std::vector<std::string>(argv, argv + argc), [](vorlu::app::Handover handover) {
            const nlohmann::json line{{"cwd", handover.working_folder}, {"args", handover.args}};
            std::lock_guard lock(out);
            std::cout << line.dump() << std::endl;
        });
    {
        std::lock_guard lock(out);
        std::cout << (outcome == vorlu::app::GuardOutcome::FirstInstance ? "first" : "unguarded")
                  << std::endl;
    }
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
