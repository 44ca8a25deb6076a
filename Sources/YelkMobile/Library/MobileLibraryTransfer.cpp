// Notes in and out of the library: importing files, exporting the open note
// (PDF drawn here, every other format by the import/export service), manual
// backup packages and restoring one.

#include "Library/MobileLibrary.hpp"
#include "Library/MobileTextPDFRenderer.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

std::string extension(ImportExportService::Format format) {
    switch (format) {
        case ImportExportService::Format::markdown: return "md";
        case ImportExportService::Format::text: return "txt";
        case ImportExportService::Format::textBundle: return "textbundle";
        case ImportExportService::Format::html: return "html";
        case ImportExportService::Format::pdf: return "pdf";
    }
    return "md";
}

// The first 70 characters of the title with "/" and ":" made "-", or
// "Untitled". At most 200 bytes, so that the name with its extension (and a
// TextBundle's staging name beside it) stays within the 255 bytes a file
// name may take, however long the title's characters are in UTF-8.
std::string exportName(const std::string& title) {
    std::string name = text::characterPrefix(title, 70, 200);
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ':', '-');
    return name.empty() ? "Untitled" : name;
}

}  // namespace

void MobileLibrary::importNotes(const std::vector<std::filesystem::path>& urls) {
    if (!flush() || !repository_) {
        return;
    }
    const ImportExportService service(environment_.clock);
    for (const auto& url : urls) {
        try {
            const Note note = service.importFile(url, *repository_);
            refresh();
            select(note.id);
        } catch (const std::exception& error) {
            report(error);
        }
    }
}

std::filesystem::path MobileLibrary::exportNote(ImportExportService::Format format) {
    if (!flush() || !repository_ || !selectedNote_ || isLocked()) {
        throw YelkError::lockedNote();
    }
    const Note note = *selectedNote_;
    const auto file = exportDirectory() / (exportName(note.title) + "." + extension(format));
    const std::string text = source(note);
    if (format == ImportExportService::Format::pdf) {
        const QByteArray pdf =
            MobileTextPDFRenderer::render(QString::fromStdString(MarkdownEngine::plainText(text)));
        files::writeAtomically(file, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
    } else {
        ImportExportService(environment_.clock)
            .exportNote(note, format, file, *repository_, text, sessionKey(note.id));
    }
    return file;
}

QString MobileLibrary::exportOpenNote(const QString& format) {
    const auto known = ImportExportService::format(format.toStdString());
    if (!known) {
        setErrorMessage(QStringLiteral("There is no export format named \u201C") + format + QStringLiteral("\u201D."));
        return {};
    }
    try {
        return QString::fromStdString(exportNote(*known).string());
    } catch (const std::exception& error) {
        report(error);
        return {};
    }
}

std::filesystem::path MobileLibrary::backup() {
    if (!flush() || !repository_) {
        throw YelkError::unavailable("Open the library before creating a backup.");
    }
    LibraryWorkflow::open(repository_->root())->flush();
    const auto package = exportDirectory() / "Yelk Library.yelkbackup";
    ImportExportService(environment_.clock).backup(*repository_, package);
    return package;
}

void MobileLibrary::restore(const std::filesystem::path& package) {
    if (!flush() || !repository_) {
        throw YelkError::unavailable("Open the library before restoring.");
    }
    ImportExportService(environment_.clock).restore(*repository_, package);
    LibraryWorkflow::open(repository_->root())->reload();
    endAllSessions();
    setSelectedID(std::nullopt);
    setSelectedNote(std::nullopt);
    setDraft(QString());
    refresh();
}

std::filesystem::path MobileLibrary::exportsFolder() { return platform::AppFolders::privateTemporary() / "YelkExports"; }

std::filesystem::path MobileLibrary::exportDirectory() {
    const auto folder = exportsFolder() / Uuid::random().string();
    files::createFolders(folder, 0700);
    return folder;
}

void MobileLibrary::clearExports() {
    try {
        files::removeRecursively(exportsFolder());
    } catch (const std::exception&) {
        // Left for the next start; nothing depends on it being gone.
    }
}

}  // namespace yelk
