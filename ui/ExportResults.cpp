// "Export...": the results as UTF-8 CSV (quoted as RFC 4180 asks), a header
// row and one line per grid row in grid order, written atomically.
#include "ui/MainUnit.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/FileTimeHelper.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"
#include "ui/GridSeam.h"

#include <QFileInfo>

namespace {

// A spreadsheet takes a cell that starts with one of these for a formula and
// runs it; file names come from wherever the files came from.
bool StartsLikeAFormula(const QString& text)
{
    return !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front());
}

QString CsvField(QString text)
{
    // An apostrophe in front makes the spreadsheet show the name as text.
    if (StartsLikeAFormula(text))
        text.prepend(u'\'');
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    return u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

} // namespace

bool TMainForm::ExportResults(const QString& path, QString* error) const
{
    QString text = QStringLiteral("Group,Checked,File Name,Folder,Duration,Bit Rate,Sample Rate,Bit Resolution,"
                                  "Size,Date/Time,Similarity\r\n");
    for (int row = 0; row < FDupGrid->RowCount(); ++row) {
        const auto* f = static_cast<const TDImage*>(FDupGrid->RowObject(row));
        if (!f)
            continue;
        QStringList fields;
        fields << (f->FGroup ? QString::number(f->FGroup->FGroupNumber) : QString()) << QString::number(f->FState);
        for (int col = 1; col <= 6; ++col)
            fields << ResultCellText(*f, col);
        fields << QString::number(f->FSize) << FileTimeToLocalText(f->FModified)
               << QString::number(SimilarityPercent(*f));
        for (QString& field : fields)
            field = CsvField(field);
        text += fields.join(u',') + QStringLiteral("\r\n");
    }
    return qm::fs::replaceFile(path, text.toUtf8(), error);
}

void TMainForm::MenuFileExportClick()
{
    if (FDupGrid->RowCount() == 0) {
        ShowErrorBox(QStringLiteral("There are no results to export."));
        return;
    }
    const QString start = LastFileFolder() + QStringLiteral("results.csv");
    const QString path = AskExportFileName
                             ? SavePathWithExtension(AskExportFileName(start), QStringLiteral("csv"))
                             : AskSaveFileName(QStringLiteral("ExportDialog"), start,
                                               QStringLiteral("CSV files (*.csv);;All files (*)"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    QString error;
    if (ExportResults(path, &error))
        FLastFileFolder = QFileInfo(path).absolutePath();
    else
        ShowErrorBox(QStringLiteral("Error while saving ") + path + QStringLiteral("\r\n") + error);
}
