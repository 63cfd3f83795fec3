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

#include "evidence/EvidenceSearch.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: lumenfold-evidence DATA_DIR [QUERY]\n";
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path data = std::filesystem::absolute(argv[1], ec).lexically_normal();
    if (ec || !std::filesystem::is_directory(data, ec)) {
        std::cerr << "lumenfold-evidence: not a directory: " << argv[1] << '\n';
        return 2;
    }
    const std::string query = argc == 3 ? argv[2] : "";
    const auto records =
        lumenfold::searchEvidence(data, query, std::stop_token{}, lumenfold::kNewestEvidenceLimit);
    for (const lumenfold::EvidenceRecord& record : records) {
        std::cout << record.trackingNumber << '\t' << record.kind << '\t' << record.size << '\t'
                  << record.durationText << '\t' << record.timeText << '\t' << record.path << '\n';
    }
    return 0;
}
