#pragma once
// A library controller over a temporary data folder, a preference store of
// the test's own, a manual clock and a virtual scheduler.

#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>

#include "MobileLibrary.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "VirtualScheduler.hpp"

namespace yelk {

/// Tests' access to the controller's private state.
struct MobileLibraryProbe {
    /// Opens `note` with unsaved edits `draft`, as the editor leaves it.
    static void openWithEdits(MobileLibrary& library, const Note& note, const QString& draft) {
        library.selectedNote_ = note;
        library.selectedID_ = note.id;
        library.draft_ = draft;
        library.dirty_ = true;
    }
    /// Forgets the open note, as a restore does.
    static void dropSelection(MobileLibrary& library) {
        library.selectedNote_.reset();
        library.selectedID_.reset();
        library.draft_.clear();
        library.dirty_ = false;
    }
};

namespace uitest {

class LibraryFixture : public ::testing::Test {
protected:
    std::filesystem::path data() const { return std::filesystem::path(data_.path().toStdString()); }
    std::filesystem::path support() const { return data() / "support"; }

    MobileLibraryEnvironment environment(const QStringList& flags = {}) {
        return MobileLibraryEnvironment{
            YelkPreferences::standard(),
            YelkLaunchArguments::parse(QStringList{QStringLiteral("yelk")} + flags),
            applicationSupport_,
            platform::InfoProperties(info_),
            scheduler_,
            clock_,
            [this](const std::string& group) -> std::optional<std::filesystem::path> {
                if (!groupsAvailable_) return std::nullopt;
                const auto folder = data() / "groups" / group;
                std::filesystem::create_directories(folder);
                return folder;
            }};
    }
    std::unique_ptr<MobileLibrary> open(const QStringList& flags = {}, std::optional<std::filesystem::path> root = {},
                                        bool seed = true) {
        return std::make_unique<MobileLibrary>(environment(flags), std::move(root), seed);
    }
    /// A library in its own folder, without sample notes.
    std::unique_ptr<MobileLibrary> openEmpty() { return open({}, data() / "Lib" / "Local", false); }

    /// Saves a new note with `markdown`, one second after the previous one.
    Note add(MobileLibrary& library, const std::string& markdown, bool archived = false, bool trashed = false) {
        clock_->advance(1);
        Note note(Uuid::random(), markdown, clock_->now());
        note.isArchived = archived;
        note.isTrashed = trashed;
        return library.repository()->save(note, true);
    }

    ScopedConfigFolder config_;
    QTemporaryDir data_;
    std::optional<std::filesystem::path> applicationSupport_ = support();
    std::shared_ptr<VirtualScheduler> scheduler_ = std::make_shared<VirtualScheduler>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    json::Json info_ = json::Json::object();
    bool groupsAvailable_ = true;
};

}  // namespace uitest
}  // namespace yelk
