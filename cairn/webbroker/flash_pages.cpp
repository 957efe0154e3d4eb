// The pages that host the Flash movies: the OBJECT/EMBED markup of a movie,
// written by the loader scripts when the browser has them and by the page
// itself when it does not, and the whole page around it.

#include <sstream>
#include <string>

#include "cairn/smdb/htmlform.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

// Builds the HTML of a Flash movie as text and keeps nothing between calls. MakeSwfPage puts the
// scripts of SwfPageHead into the head and the markup of MakeSwf into the body. MakeSwf encodes
// the variables once and gives the same text to the OBJECT markup and to the loader call. Its
// script tests TQ_FlashScript, which SwfPageHead defines, so a page using MakeSwf alone has to
// bring that head itself.
const char* text_or_empty(const char* text) { return text ? text : ""; }

// Has no scheme because object_markup puts the session's http or https in front; kPlayerPage is
// used as it stands.
constexpr char kPlayerCab[] = "download.macromedia.com/pub/shockwave/cabs/flash/swflash.cab";
constexpr char kPlayerPage[] = "http://www.macromedia.com/go/getflashplayer";
// Each path has room for 35 characters and its terminator; a longer one does not compile.
// SwfPageHead adds them in this order.
constexpr char kLoaderScripts[][36] = {"/scripts/AC_RunActiveContent.js", "/scripts/AC_Flash.js",
                                       "/scripts/flaUtil.js"};

// The movie's variables as the markup carries them: blanks, apostrophes and
// double quotes percent-encoded, each "&" as "%26" (`escapeAmp`) or
// "&amp;". So that no request text can leave the attribute or the script
// string the variables stand in, "<", ">", "\\" and control characters are
// percent-encoded too.
std::string movie_variables(const char* vars, bool escapeAmp) {
  if (!vars) return "";
  // The percent sign itself is not encoded, so escapes already in the text, and those written by
  // earlier steps, pass unchanged. For example, a=1&b=x y becomes a=1%26b=x%20y with escapeAmp and
  // a=1&amp;b=x%20y without.
  std::string text = searchReplace(vars, ' ', "%20");
  text = searchReplace(text, '\'', "%27");
  text = searchReplace(text, '"', "%22");
  text = searchReplace(text, '&', escapeAmp ? "%26" : "&amp;");
  std::string safe;
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and count as a control
    // character; as unsigned it is copied unchanged. A line feed, 0x0A, becomes %0A.
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || c == '<' || c == '>' || c == '\\') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", octet);
      safe += code;
    } else {
      safe += c;
    }
  }
  return safe;
}

// MakeSwf also sets this text inside a single-quoted script string, so the fixed markup has to
// stay on one line and without apostrophes. Settings appear twice, for OBJECT and for the nested
// EMBED, and a change belongs in both.
std::string object_markup(const wwwCommon* request, const std::string& movie, const std::string& name,
                          const std::string& vars, const std::string& size, const std::string& bgcolor) {
  const char* scheme = request->sessionType == kSessionHttps ? "https" : "http";
  return std::string("<OBJECT classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" codebase=\"") + scheme + "://" +
         kPlayerCab + "#version=6,0,65,00\" id=\"" + name + "\" WIDTH=\"" + size + "\" HEIGHT=\"" + size +
         "\" ALIGN=\"\"> <PARAM NAME=movie VALUE=\"" + movie + "\"> <PARAM NAME=flashVars VALUE=\"isX=1&amp;" + vars +
         "\"> <PARAM NAME=scale VALUE=exactfit> <PARAM NAME=quality VALUE=best>  <PARAM NAME=menu VALUE=false> "
         "<PARAM NAME=devicefont VALUE=true> <PARAM NAME=bgcolor VALUE=" +
         bgcolor + "> <EMBED src=\"" + movie + "\" flashVars=\"" + vars +
         "\" menu=false quality=best devicefont=true bgcolor=" + bgcolor + " scale=exactfit WIDTH=\"" + size +
         "\" HEIGHT=\"" + size + "\" NAME=\"" + name +
         "\" ALIGN=\"\" TYPE=\"application/x-shockwave-flash\" "
         "PLUGINSPAGE=\"" +
         kPlayerPage + "\"></EMBED></OBJECT>";
}

std::string loader_arguments(const std::string& movie, const std::string& name, const std::string& vars,
                             const std::string& size, const std::string& bgcolor) {
  return "'movie','" + movie + "', 'id','" + name + "','width','" + size + "', 'height','" + size + "', 'bgcolor','" +
         bgcolor + "', 'devicefont','true','menu','false', 'quality','best', 'align','', " +
         "'scale','exactfit','flashVars','" + vars + "'";
}

}  // namespace

std::string WebCommon::MakeSwf(const wwwCommon* request, const char* movie, const char* objectName, const char* vars,
                               bool escapeAmp, const char* bgcolor) {
  const std::string name = text_or_empty(objectName), film = text_or_empty(movie), bg = text_or_empty(bgcolor);
  const std::string variables = movie_variables(vars, escapeAmp);
  // The movie named menu_refresh gets one pixel each way; any other name takes the full size.
  const std::string size = name == "menu_refresh" ? "1" : "100%";
  const std::string object = object_markup(request, film, name, variables, size, bg);
  const char* loader = request->sessionType == kSessionHttp ? "AC_RunFlContent" : "AC_RunFlContentSecure";
  std::ostringstream out;
  // The line feeds matter: a // comment in the script runs to the end of its line and would
  // swallow code that followed on it.
  out << "<SCRIPT type=\"text/javascript\" language=\"Javascript\">\n//<!--\n// MSIE Active Content - seamless\n"
         "if (TQ_FlashScript) {\n    // Use MOVIE (not SRC) and ID (not NAME).\n"
         "    // The helper methods will build OBJECT and EMBED correctly.\n"
      << "    " << loader << '(' << loader_arguments(film, name, variables, size, bg) << ");\n"
      << "} else {\n"
         "    // External JS files not found. Write the OBJECT tag which may invoke the IE confirm dialog,\n"
         "    // but at least the movie will appear...\n"
      << "    var oldStyle ='" << object << "';\n"
      << "    document.write(oldStyle);\n}\n//-->\n</SCRIPT>\n<NOSCRIPT>\n<!-- Old style object -->\n"
      << object << "\n</NOSCRIPT>\n";
  return out.str();
}

std::string WebCommon::SwfPageHead() {
  // Comes before the loader scripts: without a definition the test in MakeSwf would raise a script
  // error and run neither branch, and a later one would overwrite a value the scripts had set.
  std::string head = HtmlFormat::OpenScript(DEFAULT, "text/javascript", "Javascript") +
                     "//<!--\nTQ_FlashScript=false;\n//-->\n</SCRIPT>\n";
  for (const char* script : kLoaderScripts) head += HtmlFormat::AddScriptFile(script, "text/javascript", "Javascript");
  return head;
}

bool WebCommon::MakeSwfPage(const wwwCommon* request, std::ostringstream& out, const char* title, const char* movie,
                            const char* objectName, const char* vars, bool escapeAmp, const char* bgcolor,
                            const char* headText) {
  const std::string head = std::string(text_or_empty(headText)) + SwfPageHead();
  HtmlFormat::OpenPage(out, title, head.c_str(), DEFAULT, bgcolor, false, false);
  out << MakeSwf(request, movie, objectName, vars, escapeAmp, bgcolor) << "</BODY>\n</HTML>\n";
  return true;
}

}  // namespace cairn
