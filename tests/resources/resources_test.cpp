/*
 * Checks the bundled resources the screens load. It covers how requested image names map to SVG
 * drawings under :/images, and each drawing's box against the point sizes in kImages. It also
 * requires every drawing to put paint on its picture, each _dark drawing to match its light
 * drawing's box, and drawings to avoid elements QtSvg does not draw. The icon table and the UTF-8
 * agreement page are checked last. allImagePaths lists drawings and readResource loads raw bytes;
 * an unreadable resource yields an empty array.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QXmlStreamReader>
#include <cstring>

#include "resources/ParceloResources.h"

namespace {

// Pairs a name a screen asks for with the viewBox width and height, in points, that its drawing
// must have.
struct NamedImage {
    const char* name;  // as a screen asks for it
    int width;         // points
    int height;
};

// Every picture the screens ask for, with the size in points their layouts are built around.
const NamedImage kImages[] = {
    {"start01.png", 320, 568},
    {"start02.png", 320, 568},
    {"start03.png", 320, 568},
    {"Default.png", 320, 568},
    {"app_icon.png", 256, 256},
    {"empty_list.png", 320, 300},
    {"top_default.png", 320, 44},
    {"top_imagebrowser.png", 320, 44},
    {"add.png", 44, 44},
    {"set_button.png", 44, 44},
    {"set_button_press.png", 44, 44},
    {"back_button.png", 50, 30},
    {"back_button_press.png", 50, 30},
    {"black_back_button.png", 50, 30},
    {"black_back_button_press.png", 50, 30},
    {"time_icon.png", 13, 13},
    {"menu_button.png", 29, 25},
    {"menu_button_press.png", 29, 25},
    {"message_page.png", 304, 60},
    {"uploadfailed.png", 39, 34},
    {"thumb_loading.png", 290, 112},
    {"copy.png", 40, 50},
    {"sharemsg.png", 40, 50},
    {"delete_icon.png", 40, 50},
    {"uploadfromcamera.png", 230, 45},
    {"uploadfromalbum.png", 230, 45},
    {"wrong.png", 37, 37},
    {"right.png", 37, 37},
    {"downloadUnfinished.png", 64, 64},
    {"downloadError.png", 64, 64},
    {"save_button.png", 44, 44},
    {"save_button_press.png", 44, 44},
    {"cancel_normal.png", 44, 44},
    {"cancel_press.png", 44, 44},
    {"commit_normal.png", 44, 44},
    {"commit_press.png", 44, 44},
    {"ImageBrowser_share_item1.png", 30, 30},
    {"ImageBrowser_share_item1_press.png", 30, 30},
    {"ImageBrowser_openothers_item1.png", 30, 30},
    {"ImageBrowser_openothers_item1_press.png", 30, 30},
    {"ImageBrowser_share_item_ls1.png", 24, 24},
    {"ImageBrowser_share_item_ls1_press.png", 24, 24},
    {"ImageBrowser_openothers_item_ls1.png", 24, 24},
    {"ImageBrowser_openothers_item_ls1_press.png", 24, 24},
    {"icon_pdf.png", 40, 40},
    {"icon_doc.png", 40, 40},
    {"icon_xls.png", 40, 40},
    {"icon_ppt.png", 40, 40},
    {"icon_txt.png", 40, 40},
    {"icon_zip.png", 40, 40},
    {"icon_image.png", 40, 40},
    {"icon_audio.png", 40, 40},
    {"icon_video.png", 40, 40},
    {"icon_apk.png", 40, 40},
    {"icon_html.png", 40, 40},
    {"icon_code.png", 40, 40},
    {"icon_unknown.png", 40, 40},
};

// Returns an empty QByteArray when the resource cannot be opened. The check that reads it then
// sees an empty document, and JSON or XML parsing fails.
QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Lists the files directly in :/images, sorted by name, as full resource paths. QDir::Files leaves
// out subdirectories.
QStringList allImagePaths() {
    QStringList paths;
    for (const QString& entry : QDir(QStringLiteral(":/images")).entryList(QDir::Files, QDir::Name))
        paths << QStringLiteral(":/images/") + entry;
    return paths;
}

}  // namespace

TEST(ParceloResourcesTest, ImageNamesMapToTheirDrawing) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"add.png", ":/images/add.svg"},
        {"add@2x.png", ":/images/add.svg"},
        {"start01.png", ":/images/start01.svg"},
        {"Default.png", ":/images/Default.svg"},
        {"ImageBrowser_share_item_ls1.png", ":/images/ImageBrowser_share_item_ls1.svg"},
        {"images/top_default.png", ":/images/top_default.svg"},
        {"message_page", ":/images/message_page.svg"},
        {"icon_pdf.svg", ":/images/icon_pdf.svg"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParceloResources::imagePath(c.name), QString(c.path)) << c.name;
}

// Comparisons are exact. The viewBox must start at 0,0, and both it and defaultSize must equal the
// listed points, so for example a 320×568 screen drawing is sized 1:1.
TEST(ParceloResourcesTest, EveryNamedImageIsADrawingOfItsSizeInPoints) {
    for (const NamedImage& image : kImages) {
        const QString path = ParceloResources::imagePath(image.name);
        SCOPED_TRACE(path.toStdString());
        QSvgRenderer renderer(path);
        ASSERT_TRUE(renderer.isValid());
        const QRectF box = renderer.viewBoxF();
        EXPECT_EQ(box.topLeft(), QPointF(0, 0));
        EXPECT_EQ(box.width(), image.width);
        EXPECT_EQ(box.height(), image.height);
        EXPECT_EQ(renderer.defaultSize().width(), image.width);
        EXPECT_EQ(renderer.defaultSize().height(), image.height);
    }
}

// A drawing that QtSvg parses but paints nothing from (a feature it does not support, a colour that
// came out transparent) would leave a hole in a screen; each one must put paint on at least 2 % of its box
// with paint at twice its size.
TEST(ParceloResourcesTest, EveryDrawingPaintsAtTwiceItsSize) {
    const QStringList paths = allImagePaths();
    ASSERT_GE(paths.size(), qsizetype(std::size(kImages)));
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QSvgRenderer renderer(path);
        ASSERT_TRUE(renderer.isValid());
        // At twice the default size, a 44-point button becomes an 88×88 picture.
        QImage picture(renderer.defaultSize() * 2, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        renderer.render(&painter);
        painter.end();
        qint64 painted = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) painted += qAlpha(picture.pixel(x, y)) > 0;
        // painted*50 greater than the pixel count means more than 2 % of pixels are painted. For
        // 88×88 = 7744 pixels, at least 155 must have non-zero alpha.
        EXPECT_GT(painted * 50, qint64(picture.width()) * picture.height());
    }
}

// A "_dark" twin stands in for its light drawing while the dark colours are in use, in the same place and
// stretched by the same caps: it must have a light drawing and the same box.
TEST(ParceloResourcesTest, EveryDarkTwinHasItsLightDrawingsBox) {
    int twins = 0;
    for (const QString& path : allImagePaths()) {
        if (!path.endsWith(QLatin1String("_dark.svg"))) continue;
        ++twins;
        SCOPED_TRACE(path.toStdString());
        // Strips the _dark.svg suffix and appends .svg, so foo_dark.svg pairs with foo.svg.
        const QString lightPath = path.chopped(int(std::strlen("_dark.svg"))) + QStringLiteral(".svg");
        ASSERT_TRUE(QFile::exists(lightPath)) << "no light drawing " << lightPath.toStdString();
        QSvgRenderer dark(path), light(lightPath);
        ASSERT_TRUE(dark.isValid() && light.isValid());
        EXPECT_EQ(dark.viewBoxF(), light.viewBoxF());
        EXPECT_EQ(dark.defaultSize(), light.defaultSize());
    }
    // At least one twin must exist; otherwise the loop would pass without checking anything.
    EXPECT_GE(twins, 1);
}

// QtSvg draws SVG Tiny 1.2: filters, masks, clip paths, style sheets and classes are silently
// dropped, and text without a family that has Chinese glyphs shows as boxes on a machine whose
// default font has none.
TEST(ParceloResourcesTest, DrawingsUseOnlyWhatQtSvgDrawsAndNameTheCjkFontForChinese) {
    const QStringList unsupported = {"filter",        "mask",    "clipPath", "style",
                                     "foreignObject", "pattern", "marker"};
    // These ranges span CJK punctuation through the unified ideographs, plus the full-width forms.
    // Text with any of them needs the CJK family.
    const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    for (const QString& path : allImagePaths()) {
        SCOPED_TRACE(path.toStdString());
        QXmlStreamReader xml(readResource(path));
        // families holds one entry per open element. An element without font-family inherits the
        // innermost value above it, so a family set on a group reaches text nested inside it.
        QStringList families;  // of the enclosing elements, innermost last
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                EXPECT_FALSE(unsupported.contains(xml.name().toString()))
                    << xml.name().toString().toStdString();
                EXPECT_FALSE(xml.attributes().hasAttribute(QStringLiteral("class")));
                EXPECT_FALSE(xml.attributes().hasAttribute(QStringLiteral("filter")));
                const QString family = xml.attributes().value(QStringLiteral("font-family")).toString();
                families << (family.isEmpty() && !families.isEmpty() ? families.last() : family);
            } else if (xml.isEndElement()) {
                // Each end element pops the entry its start element pushed, keeping the stack in
                // step with the nesting.
                families.removeLast();
            } else if (xml.isCharacters() && xml.text().contains(chinese)) {
                // Chinese text must sit where the effective family, the innermost entry, names the
                // CJK font.
                EXPECT_TRUE(!families.isEmpty() &&
                            families.last().contains(QStringLiteral("Noto Sans CJK SC")))
                    << xml.text().toString().toStdString();
            }
        }
        // A malformed document stops the reader early, so the loop ends and the parse error is
        // reported here.
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    }
}

// The icon table is a JSON object mapping lower-case file types to image names, with "*" as the
// fallback to icon_unknown.png. Every value must resolve through imagePath to a valid drawing.
TEST(ParceloResourcesTest, IconTableMapsLowerCaseTypesToDrawnIconsWithAFallback) {
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(readResource(ParceloResources::iconTablePath()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(doc.isObject());
    const QJsonObject table = doc.object();
    ASSERT_TRUE(table.contains(QStringLiteral("*")));
    EXPECT_EQ(table.value(QStringLiteral("*")).toString(), QStringLiteral("icon_unknown.png"));
    for (auto it = table.begin(); it != table.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(it.key(), it.key().toLower());
        ASSERT_TRUE(it.value().isString());
        EXPECT_TRUE(QSvgRenderer(ParceloResources::imagePath(it.value().toString())).isValid());
    }
    const struct {
        const char* type;
        const char* icon;
    } expected[] = {
        {"pdf", "icon_pdf.png"},   {"doc", "icon_doc.png"},   {"docx", "icon_doc.png"},
        {"xlsx", "icon_xls.png"},  {"pptx", "icon_ppt.png"},  {"txt", "icon_txt.png"},
        {"zip", "icon_zip.png"},   {"rar", "icon_zip.png"},   {"jpg", "icon_image.png"},
        {"png", "icon_image.png"}, {"gif", "icon_image.png"}, {"mp3", "icon_audio.png"},
        {"mp4", "icon_video.png"}, {"apk", "icon_apk.png"},   {"html", "icon_html.png"},
        {"htm", "icon_html.png"},  {"cpp", "icon_code.png"},
    };
    // Several types share an icon; for example, docx uses the doc icon and rar uses the zip icon.
    for (const auto& e : expected)
        EXPECT_EQ(table.value(QLatin1String(e.type)).toString(), QLatin1String(e.icon)) << e.type;
}

// The agreement must decode as UTF-8 without error, and once rendered to plain text it must
// contain four required phrases.
TEST(ParceloResourcesTest, AgreementIsUtf8HtmlThatNamesWhatIsSentAndKept) {
    const QByteArray bytes = readResource(ParceloResources::agreementPath());
    ASSERT_FALSE(bytes.isEmpty());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString html = utf8(bytes);
    // hasError reports bytes that are not valid UTF-8, which the decoder would otherwise turn into
    // replacement characters in the text.
    ASSERT_FALSE(utf8.hasError());
    QTextDocument document;
    document.setHtml(html);
    const QString text = document.toPlainText();
    // The reader sees the words, not the markup.
    EXPECT_FALSE(text.contains(QLatin1Char('<')));
    // Phrases are searched in the rendered plain text, so they are matched as the reader sees
    // them.
    for (const char* phrase : {"快递号", "发送密码", "删除", "不提供任何担保"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(phrase))) << phrase;
}
