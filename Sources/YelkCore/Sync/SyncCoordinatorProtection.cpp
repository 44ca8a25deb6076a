// Protection changes made on another device: the issue value, its detection
// and the persisted issue list.
#include <algorithm>

#include "Platform/Text.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace yelk {

namespace {
constexpr const char* issuesKey = "sync-protection-issues";
}  // namespace

std::optional<SyncCoordinator::ProtectionIssue> SyncCoordinator::ProtectionIssue::detect(const Note& local,
                                                                                        const Note& remote) {
    bool keyChanged =
        local.isProtected() && remote.isProtected() && !local.encryption->hasSameKey(*remote.encryption);
    if (local.isProtected() == remote.isProtected() && !keyChanged) return std::nullopt;
    return ProtectionIssue{local.id, local.title, local.isProtected(), remote.isProtected()};
}

std::optional<SyncCoordinator::ProtectionIssue> SyncCoordinator::protectionIssue(const Note& remote) const {
    auto stored = repository_.note(remote.id);
    if (!stored) return std::nullopt;
    return ProtectionIssue::detect(*stored, remote);
}

void SyncCoordinator::storeProtectionIssue(const ProtectionIssue& issue) {
    auto issues = pendingProtectionIssues_;
    std::erase_if(issues, [&](const ProtectionIssue& other) { return other.id == issue.id; });
    issues.push_back(issue);
    std::stable_sort(issues.begin(), issues.end(), [](const ProtectionIssue& a, const ProtectionIssue& b) {
        return text::localizedStandardCompare(a.title, b.title) < 0;
    });
    writeProtectionIssues(std::move(issues));
}

void SyncCoordinator::removeProtectionIssue(const Uuid& id) {
    auto issues = pendingProtectionIssues_;
    if (std::erase_if(issues, [&](const ProtectionIssue& issue) { return issue.id == id; }) == 0) return;
    writeProtectionIssues(std::move(issues));
}

void SyncCoordinator::writeProtectionIssues(std::vector<ProtectionIssue> issues) {
    repository_.setMetadata(issuesKey, json::dumpData(encodedList(issues)));
    pendingProtectionIssues_ = std::move(issues);
    if (onProtectionIssuesChange) onProtectionIssuesChange(pendingProtectionIssues_);
}

}  // namespace yelk
