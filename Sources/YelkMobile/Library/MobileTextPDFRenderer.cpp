#include "Library/MobileTextPDFRenderer.hpp"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextDocument>

namespace yelk {

QFont MobileTextPDFRenderer::bodyFont() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

QByteArray MobileTextPDFRenderer::render(const QString& text, const QFont& font) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // One device unit is one point, so the layout below is in points.
        writer.setResolution(72);
        const QRectF paper = paperRect();
        const QRectF printable = printableRect();
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                         QMarginsF(printable.left(), printable.top(),
                                                   paper.right() - printable.right(),
                                                   paper.bottom() - printable.bottom()),
                                         QPageLayout::Point));
        writer.setCreator(QString());

        QTextDocument document;
        document.documentLayout()->setPaintDevice(&writer);
        document.setDocumentMargin(0);
        document.setDefaultFont(font);
        document.setPlainText(text);
        document.setTextWidth(printable.width());
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(Qt::black);
        QTextCursor all(&document);
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
        document.documentLayout()->documentSize();  // lays the whole text out

        // Lines go onto the page one by one; a line that would cross the
        // bottom of the printable area starts the next page, so each line is
        // drawn exactly once and never cut in two.
        QPainter painter(&writer);
        painter.setPen(Qt::black);
        double pageTop = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int index = 0; index < layout->lineCount(); ++index) {
                const QTextLine line = layout->lineAt(index);
                const double top = layout->position().y() + line.y();
                if (top + line.height() - pageTop > printable.height() && top > pageTop) {
                    writer.newPage();
                    pageTop = top;
                }
                // The painter's origin is the printable area's corner on every page.
                line.draw(&painter, QPointF(layout->position().x(), layout->position().y() - pageTop));
            }
        }
        painter.end();
    }
    return bytes;
}

}  // namespace yelk
