// What orvan-setup tells the user of its wrap, unwrap, list and community
// commands (common/SetupWorkflow.h), in the user's language (the
// "orvan-setup" message catalogs), and the exit status they end with.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "common/SetupWorkflow.h"

namespace orvan::setup {

// orvan-setup's message catalog.
inline constexpr char kTextDomain[] = "orvan-setup";

// Exit statuses: 0 done (also when there was nothing to change), 1 the print
// system could not be reached, or a queue was unknown, unsupported or refused
// by CUPS, or the settings file could not be read or written, 2 bad usage.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The exit status of a command whose workflow returned `done`.
inline int ExitStatus(bool done) {
    return done ? 0 : kExitFailure;
}

// The catalog's translation of `message`.
const char* Text(const char* message);

// Prints each outcome: results on `out`, refusals and warnings on `err`.
class SetupMessages : public SetupReport {
public:
    SetupMessages(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void PrintSystemUnasked(const WalkError& error) override;
    void QueuesUnlisted(const std::string& error) override;
    void NoSupportedQueues() override;
    void NoWrappedQueues() override;
    void NotSupported(const std::string& queue, bool known) override;
    void NoSuchQueue(const std::string& queue) override;
    void WaitingForSave(const std::string& queue) override;
    void WrapEnded(const std::string& queue, const WrapResult& result) override;
    void LevelNotReported(const std::string& queue, const ReportResult& result) override;
    void LeftAloneUnrecorded(const std::string& why) override;
    void UnwrapEnded(const std::string& queue, const UnwrapResult& result) override;
    void Listed(const std::string& queue, const std::string& uri) override;
    void ListUnread(const std::string& queue, const std::string& error) override;
    void SettingsUnreadable(const std::string& why) override;
    void SettingsExposed(const std::string& exposed) override;
    void SettingsProblem(const std::string& path, const std::string& problem) override;
    void SettingsUnlocked(const std::string& why) override;
    void SettingsUnwritten(const std::string& why) override;
    void CommunityListed(const std::string& queue, const std::string& community) override;
    void CommunityShown(const std::string& queue,
                        const std::optional<std::string>& community) override;
    void QueueNameRefused(const std::string& problem) override;
    void CommunityRefused(const std::string& community, const std::string& problem) override;
    void CommunityUnread(int error) override;
    void ChangeNeedsRoot() override;
    void CommunityQueueUnknown(const std::string& queue) override;
    void CommunityChanged(const std::string& queue, bool cleared) override;

private:
    // Says why a wrap was refused (nothing for the two outcomes that are none).
    void WrapRefused(const char* queue, const WrapResult& result);

    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace orvan::setup
