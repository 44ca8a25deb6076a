#include "Workflow/YelkBackupSummary.hpp"

#include <QFileInfo>

#include "Platform/DateFormatting.hpp"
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
        name_ = item.fileName();
        if (item.exists()) {
            made_ = QStringLiteral("Made ") + QString::fromStdString(platform::dateTimeWithSeconds(MobileFiles::madeAt(item)));
        }
    }
    emit changed();
}

}  // namespace yelk
