// lumenfold-evidence: the evidence the query window would list, on standard output.
//
//   lumenfold-evidence DATA_DIR [QUERY]
//
// Without QUERY the 50 newest files; with QUERY the files of that tracking number or of
// numbers ending in those five characters. One line per file: number, kind, size, duration,
// time, path (tab-separated).

#include <filesystem>
#include <iostream>
#include <stop_token>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "base/PathText.h"
#include "evidence/EvidenceSearch.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = lumenfold::utf8Arguments(argc, argv);
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::cerr << "usage: lumenfold-evidence DATA_DIR [QUERY]\n";
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path data =
        std::filesystem::absolute(lumenfold::pathFromUtf8(arguments[1]), ec).lexically_normal();
    if (ec || !std::filesystem::is_directory(data, ec)) {
        std::cerr << "lumenfold-evidence: not a directory: " << arguments[1] << '\n';
        return 2;
    }
    const std::string query = arguments.size() == 3 ? arguments[2] : "";
    const auto records =
        lumenfold::searchEvidence(data, query, std::stop_token{}, lumenfold::kNewestEvidenceLimit);
    for (const lumenfold::EvidenceRecord& record : records) {
        std::cout << record.trackingNumber << '\t' << record.kind << '\t' << record.size << '\t'
                  << record.durationText << '\t' << record.timeText << '\t' << record.path << '\n';
    }
    return 0;
}
