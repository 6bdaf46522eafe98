// Replies in the forms real servers send them.  One borehole list
// compressed without being asked and in chunks, in ISO-8859-1 named only by
// the HTTP header or under a declaration of UTF-8, with its character set
// given as the content coding, in UTF-16, with a style sheet instruction
// after a comment: each is read to the same boreholes, fresh and again from
// the cache.  Tray photographs whole, compressed, cut short by a clean
// close, or no image.
#include <gtest/gtest.h>

#include <sstream>

#include "NvclFixture.h"
#include "platform/http/Gzip.h"

namespace nvcltest {
namespace {

using corvane::testing::gzipped;

std::string chunked(const std::string& body) {
  std::ostringstream out;
  for (size_t at = 0; at < body.size(); at += 100)
    out << std::hex << std::min<size_t>(100, body.size() - at) << "\r\n" << body.substr(at, 100) << "\r\n";
  out << "0\r\n\r\n";
  return out.str();
}

// The list's text with `name` as the first borehole's name (bytes as given).
std::string boreholeList(const std::string& head, const std::string& name) {
  return head +
         "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
         "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:gsmlp=\"http://xmlns.geosciml.org/geosciml-portrayal/4.0\">\n"
         "<wfs:member><gsmlp:BoreholeView gml:id=\"BoreholeView.M1\"><gsmlp:name>" +
         name +
         "</gsmlp:name><gsmlp:shape><gml:Point><gml:pos>-21.5 118.25</gml:pos></gml:Point></gsmlp:shape>"
         "</gsmlp:BoreholeView></wfs:member>\n"
         "<wfs:member><gsmlp:BoreholeView gml:id=\"BoreholeView.M2\"><gsmlp:name>Two</gsmlp:name>"
         "</gsmlp:BoreholeView></wfs:member>\n</wfs:FeatureCollection>\n";
}

std::string utf16le(const std::string& ascii, const std::u16string& name) {
  std::string out = "\xFF\xFE";
  const size_t at = ascii.find('@');
  auto put = [&](char16_t u) { out += {char(u & 0xFF), char(u >> 8)}; };
  for (size_t i = 0; i < at; ++i) put(char16_t(ascii[i]));
  for (char16_t u : name) put(u);
  for (size_t i = at + 1; i < ascii.size(); ++i) put(char16_t(ascii[i]));
  return out;
}

std::string reply(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(NvclServerTest, ABoreholeListReadsAlikeInEveryFormServersSend) {
  const std::string name = "M\xC3\xB6smond \xC3\xA9" "cole";  // as UTF-8
  const std::string latin1 = "M\xF6smond \xE9" "cole";
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const struct {
    const char* form;
    std::string reply;
  } cases[] = {
      {"gzip unasked, chunked",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(gzipped(boreholeList(decl, name)))},
      {"ISO-8859-1 named by the header only",
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=ISO-8859-1\r\nContent-Length: " +
           std::to_string(boreholeList("", latin1).size()) + "\r\n\r\n" + boreholeList("", latin1)},
      {"ISO-8859-1 under a declaration of UTF-8", reply("", boreholeList(decl, latin1))},
      {"ISO-8859-1 declared after a blank line",
       reply("", boreholeList("\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", latin1))},
      {"UTF-16 with its mark",
       reply("", utf16le(boreholeList("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n", "@"), u"M\u00F6smond \u00E9cole"))},
      {"a character set named as the content coding", reply("Content-Encoding: UTF-8\r\n", boreholeList(decl, name))},
      {"a style sheet after a comment",
       reply("", boreholeList(decl + "<!-- generated -->\n<?xml-stylesheet type=\"text/xsl\" href=\"/ows.xsl\"?>\n", name))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::filesystem::remove_all(cacheDir);
    std::filesystem::create_directories(cacheDir);
    server.answer(listTarget("2.0.0"), Reply::raw(c.reply));
    for (const char* pass : {"fresh", "cached"}) {
      SCOPED_TRACE(pass);
      auto d = downloader();
      std::vector<pnd::nvcl::NvclBoreholeRef> list;
      try {
        list = d->getBoreholeList();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      ASSERT_EQ(list.size(), 2u);
      EXPECT_EQ(list[0]->name, name);
      EXPECT_EQ(list[0]->toString(), "Borehole(M1,118.25,-21.5)");
      EXPECT_EQ(list[1]->name, "Two");
      EXPECT_EQ(d->nameToId(name), "M1");
    }
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"boreholes.xml"});
  }
}

// A photograph whose connection closes cleanly before its end looks complete
// to HTTP; only the decoder can tell.
TEST_F(NvclServerTest, ATrayPhotographCutShortIsNeitherAnsweredNorKept) {
  const std::string jpeg = trayJpeg();
  const std::vector<uint8_t> png = nme::BitmapData::create(48, 32, false, 0xFF806040)->encode("png").bytes;
  const std::string pngText(png.begin(), png.end());
  const struct {
    const char* form;
    Reply reply;
    bool image;
  } cases[] = {
      {"whole JPEG without a length", Reply::faulty(Fault::NoLength, jpeg), true},
      {"JPEG, compressed unasked",
       Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Encoding: gzip\r\n\r\n" + gzipped(jpeg)),
       true},
      {"JPEG cut short", Reply::faulty(Fault::NoLength, jpeg.substr(0, jpeg.size() * 2 / 3)), false},
      {"PNG cut short", Reply::faulty(Fault::NoLength, pngText.substr(0, pngText.size() * 2 / 3)), false},
      {"empty body", Reply::ok(""), false},
      {"a text page", Reply::ok("<ows:ExceptionReport>no such tray</ows:ExceptionReport>"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::filesystem::remove_all(cacheDir);
    std::filesystem::create_directories(cacheDir);
    server.answer(kNvclPath + "/Display_Tray_Thumb.html?logid=L&sampleno=2", c.reply);
    auto d = downloader();
    const std::string file = cacheDir + "/tray.jpg";
    const nme::BitmapDataRef image = d->getImage("/Display_Tray_Thumb.html", "L", 2, file);
    EXPECT_EQ(bool(image), c.image);
    EXPECT_EQ(std::filesystem::exists(file), c.image);
    if (image) {
      EXPECT_EQ(image->width(), 48);
      EXPECT_EQ(nme::ByteArray::readFile(file).toString(), jpeg);  // kept decoded, not as sent
    }
  }
}

}  // namespace
}  // namespace nvcltest
