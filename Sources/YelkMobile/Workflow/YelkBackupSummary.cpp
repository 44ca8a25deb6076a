#include "Workflow/YelkBackupSummary.hpp"

#include <QFileInfo>

#include "Platform/DateFormatting.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

void YelkBackupSummary::setUrl(const QUrl& url) {
    if (url_ == url) return;
    url_ = url;
    name_.clear();
    made_.clear();
    if (!url.isEmpty()) {
        // One look at the package's own entry: cheap enough for the window's thread.
        const QFileInfo item(QString::fromStdString(MobileFiles::path(url).string()));
        // An automatic backup's name holds ids no one reads: the time of its
        // run tells it apart, as the list of automatic backups does.
        const bool automatic = AutomaticBackupService::packageTime(item.fileName().toStdString()).has_value();
        name_ = automatic ? QStringLiteral("Automatic backup") : item.fileName();
        if (item.exists()) {
            made_ = QStringLiteral("Made ") + QString::fromStdString(platform::dateTimeWithSeconds(MobileFiles::madeAt(item)));
        }
    }
    emit changed();
}

}  // namespace yelk
