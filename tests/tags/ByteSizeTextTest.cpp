// Byte-size texts: four significant digits shown with two decimals and the
// program's decimal separator.
#include <gtest/gtest.h>

#include "platform/FormatSettings.h"
#include "tags/ByteSizeText.h"

using namespace qm::tags;

TEST(ByteSizeText, RoundsToFourDigitsAndShowsTwoDecimals)
{
    TFormatSettings saved = FormatSettings();
    FormatSettings().DecimalSeparator = '.';
    struct Case { int64_t bytes; const char* text; };
    const Case cases[] = {
        {0, "0 Byte"},
        {512, "512 Byte"},
        {1023, "1023 Byte"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {2048, "2.00 KB"},
        {130099, "127.00 KB"},          // 127.05 rounded to four digits first
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1610612736, "1.50 GB"},
        {INT64_MAX, "8.00 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ByteSizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(ByteSizeText(1536), "1,50 KB");
    FormatSettings() = saved;
}
