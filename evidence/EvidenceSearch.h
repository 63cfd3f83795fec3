#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/SingleWorker.h"

namespace lumenfold {

/// One evidence file as the query window lists it.
struct EvidenceRecord {
    std::string path;            ///< full path of the file
    std::string kind;            ///< "照片" under photos/, "视频" under videos/
    std::string trackingNumber;  ///< name of the directory that directly holds the file
    std::string timeText;      ///< local last-write time "YYYY-MM-DD hh:mm:ss"; empty if unreadable
    std::string durationText;  ///< "图片" for photos; "{}秒" or "--" for videos
    std::uint64_t size = 0;    ///< bytes; 0 when the attributes cannot be read
};

/// What one search hands to the query window: the trimmed query and the records found.
struct EvidenceQueryResult {
    std::string query;
    std::vector<EvidenceRecord> records;
};

/// How many records the list request keeps without the all-history flag.
inline constexpr std::size_t kNewestEvidenceLimit = 50;

/// The query text with leading and trailing white space removed.
std::string trimQueryText(std::string_view text);

/// Finds the evidence of a tracking number (exact, case-sensitive directory name), of a
/// five-character tail (case-insensitive suffix of the directory name), or, for an empty
/// query, all evidence. Directory names are compared on the first and second level under
/// photos/ and videos/; a matching directory is collected with everything below it. Records
/// come newest first; an empty query with a limit other than 0 keeps only the `limit` newest,
/// walking the date folders newest first and stopping once no older one can hold a newer file
/// (a folder holds files last written up to early on the day after next: a recording lasts at
/// most a day and crosses midnight at most once); other first-level folders are always walked.
/// Files whose name starts with "." (being written, see StoreLayout.h) are never listed.
/// A query that is not path-safe, or a data directory that is not absolute, finds nothing.
/// Stops early when stop is requested, also inside the reading of a video's duration.
std::vector<EvidenceRecord> searchEvidence(const std::filesystem::path& dataDirectory,
                                           std::string_view query, std::stop_token stop,
                                           std::size_t limit);

/// A search as the query window requests it; copied into the search thread.
struct EvidenceSearchRequest {
    std::string dataDirectory;
    std::string query;
    bool allHistory = false;  ///< no limit on the list request
};

/// Runs one search at a time on its own thread. A finished search hands its result to the
/// handler on the search thread, unless a stop was requested first; the handler takes
/// ownership and must not call back into the runner. start(), stop() and the destructor wait
/// for the running search to end.
class EvidenceSearchRunner {
  public:
    using ResultHandler = std::function<void(std::unique_ptr<EvidenceQueryResult>)>;
    using SearchFunction = std::function<std::vector<EvidenceRecord>(
        const std::filesystem::path&, std::string_view, std::stop_token, std::size_t)>;

    /// search defaults to searchEvidence.
    explicit EvidenceSearchRunner(ResultHandler onResult, SearchFunction search = {});
    ~EvidenceSearchRunner();

    EvidenceSearchRunner(const EvidenceSearchRunner&) = delete;
    EvidenceSearchRunner& operator=(const EvidenceSearchRunner&) = delete;

    /// Stops and waits for the running search, then starts one for request.
    void start(EvidenceSearchRequest request);

    /// Requests stop of the running search and waits for it; its result is dropped.
    void stop();

  private:
    const ResultHandler onResult_;
    const SearchFunction search_;
    SingleWorker worker_;  // last member: its destructor stops the search before the rest goes
};

}  // namespace lumenfold
