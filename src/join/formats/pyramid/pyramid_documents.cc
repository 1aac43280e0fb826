/*
 * Builds the pyramid's documents as strings, reading and writing no files itself. The IIIF
 * functions rest on one another: iiif_scale_factors finds the steps down to a single tile,
 * iiif_lowest_level turns their count into a level number, and iiif_whole_sizes climbs from that
 * level. iiif_info computes the scales again but takes the whole sizes from its caller. Text is
 * escaped for the place it lands in: quoted for script and JSON, xml_escaped for markup,
 * url_segment for paths. deep_zoom_tile_source makes the JavaScript object that viewer_page
 * inserts as it is.
 */
#include "join/formats/pyramid/pyramid_documents.h"

#include "document/text_coding.h"
#include "join/formats/pyramid/pyramid_geometry.h"

#include <algorithm>
#include <cstdio>

namespace {

// Text inside a JavaScript or JSON string literal; '<' escaped too, so that
// no "</script>" can end the page's script early.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up don't compare as negative and below 0x20: UTF-8 text
  // passes through unchanged.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string number(int64_t value) { return std::to_string(value); }

// In the head of every page the joiner writes: how it knows its own page,
// which it may replace, from any other, which it never does.
const std::string viewer_page_mark = "<meta name=\"generator\" content=\"wztile-join\">";

}  // namespace

// The mark counts only as a whole line ahead of the first "</head>", so viewer_page must keep it
// on a line of its own in the head, or the joiner would no longer replace its own pages. A start
// cut off before "</head>" is no viewer page either.
bool is_viewer_page(const std::string& start) {
  const std::size_t head_ends = start.find("</head>");
  const std::size_t mark = start.find("\n" + viewer_page_mark + "\n");
  return mark != std::string::npos && head_ends != std::string::npos && mark < head_ends;
}

const char* deep_zoom_extension(tile_encoding encoding) {
  switch (encoding) {
    case tile_encoding::jpeg: return "jpeg";
    case tile_encoding::png: return "png";
    case tile_encoding::webp: return "webp";
  }
  // Reached only with a value that is none of the enumerators.
  return "";
}

const char* iiif_extension(tile_encoding encoding) {
  return encoding == tile_encoding::jpeg ? "jpg" : deep_zoom_extension(encoding);
}

// Only numbers and fixed format names are filled in, so nothing here needs escaping.
std::string deep_zoom_descriptor(const pyramid_description& pyramid) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"" +
         deep_zoom_extension(pyramid.encoding) + "\" Overlap=\"" + number(pyramid.overlap) +
         "\" TileSize=\"" + number(pyramid.tile_size) + "\">\n  <Size Width=\"" +
         number(pyramid.width) + "\" Height=\"" + number(pyramid.height) + "\"/>\n</Image>\n";
}

// Walks down from the print and adds a doubled scale for each level that doesn't fit a tile. For
// 1000 × 600 at tile size 256, 1000 × 600 and 500 × 300 are too large and 250 × 150 fits, giving
// 1, 2, 4. A print that fits one tile gives just 1.
std::vector<int64_t> iiif_scale_factors(int32_t width, int32_t height, int32_t tile_size) {
  std::vector<int64_t> scales{1};
  const int top = pyramid_top_level(width, height);
  for (int level = top; level > 0; --level) {
    const level_size size = pyramid_level_size(width, height, level, top);
    if (size.width <= tile_size && size.height <= tile_size) break;
    scales.push_back(scales.back() * 2);
  }
  return scales;
}

// Scale 1 is the top level and each further scale is one level down, so three scales give top - 2.
int iiif_lowest_level(int32_t width, int32_t height, int32_t tile_size) {
  return pyramid_top_level(width, height) + 1 -
         static_cast<int>(iiif_scale_factors(width, height, tile_size).size());
}

// At tile size 256 this is 4096; at 3000 it is 6000.
int32_t iiif_whole_side(int32_t tile_size) {
  return std::max(iiif_whole_cap, 2 * tile_size);
}

std::vector<level_size> iiif_whole_sizes(int32_t width, int32_t height, int32_t tile_size) {
  const int top = pyramid_top_level(width, height);
  const int lowest = iiif_lowest_level(width, height, tile_size);
  // Put in without the test against iiif_whole_side, so the list is never empty.
  std::vector<level_size> sizes{pyramid_level_size(width, height, lowest, top)};
  for (int level = lowest + 1; level <= top; ++level) {
    const level_size size = pyramid_level_size(width, height, level, top);
    // Levels only grow on the way up, so the first one too large ends the search. For 1000 × 600
    // at tile size 256 the list is 250 × 150, 500 × 300 and 1000 × 600.
    if (std::max(size.width, size.height) > iiif_whole_side(tile_size)) break;
    sizes.push_back(size);
  }
  return sizes;
}

std::string iiif_info(const pyramid_description& pyramid, const iiif_service& service) {
  std::string scales;
  for (const int64_t scale : iiif_scale_factors(pyramid.width, pyramid.height, pyramid.tile_size)) {
    scales += (scales.empty() ? "" : ", ") + number(scale);
  }
  std::string limits;
  // back() is the largest only because the sizes come smallest first; the test for empty guards
  // that call. A last size of 4000 × 2500 writes 4000 for both limits.
  if (service.max_bounded && !service.sizes.empty()) {
    const int32_t side = std::max(service.sizes.back().width, service.sizes.back().height);
    limits = "  \"maxWidth\": " + number(side) + ",\n  \"maxHeight\": " + number(side) + ",\n";
  }
  std::string sizes;
  for (const level_size& size : service.sizes) {
    sizes += std::string(sizes.empty() ? "" : ", ") + "{\"width\": " + number(size.width) +
             ", \"height\": " + number(size.height) + "}";
  }
  // With no sizes the key is left out altogether, rather than written with an empty list.
  if (!sizes.empty()) sizes = "  \"sizes\": [" + sizes + "],\n";
  // JPEG is level 0's own format; any other is named as an extra one, and
  // preferred, for the clients that read it.
  const std::string format = quoted(iiif_extension(pyramid.encoding));
  // Follows the last fixed key, so it brings its comma in front, while limits and sizes stand
  // before one and end with theirs. Any of the three can then be empty and the JSON stays valid.
  const std::string extra = pyramid.encoding == tile_encoding::jpeg
                                ? ""
                                : ",\n  \"extraFormats\": [" + format +
                                      "],\n  \"preferredFormats\": [" + format + "]";
  return "{\n  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n  \"id\": " +
         quoted(service.id) +
         ",\n  \"type\": \"ImageService3\",\n  \"protocol\": \"http://iiif.io/api/image\",\n"
         "  \"profile\": \"level0\",\n  \"width\": " +
         number(pyramid.width) + ",\n  \"height\": " + number(pyramid.height) + ",\n" + limits +
         sizes + "  \"tiles\": [{\"width\": " + number(pyramid.tile_size) +
         ", \"height\": " + number(pyramid.tile_size) + ", \"scaleFactors\": [" + scales +
         "]}]" + extra + "\n}\n";
}

// The keys are unquoted, so this is JavaScript and not JSON; the numbers are strings, as they
// would be read from the descriptor's attributes. tiles_url is escaped only as a string literal,
// so its segments must be percent-encoded already.
std::string deep_zoom_tile_source(const pyramid_description& pyramid,
                                  const std::string& tiles_url) {
  return "{Image: {xmlns: \"http://schemas.microsoft.com/deepzoom/2008\", Url: " +
         quoted(tiles_url) + ", Format: " + quoted(deep_zoom_extension(pyramid.encoding)) +
         ", Overlap: \"" + number(pyramid.overlap) + "\", TileSize: \"" +
         number(pyramid.tile_size) + "\", Size: {Width: \"" + number(pyramid.width) +
         "\", Height: \"" + number(pyramid.height) + "\"}}}";
}

std::string url_segment(const std::string& name) {
  std::string out;
  // Goes byte by byte, so a UTF-8 letter such as é becomes %C3%A9. Unsigned keeps each byte to two
  // hex digits, which is what escape has room for. A '/' is encoded too, so a whole path has to be
  // split into its segments first.
  for (const unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

std::string file_uri(const std::string& absolute_path) {
  std::string uri = "file://";
  // Skipped without a look at it: a relative path would lose its first character.
  std::size_t start = 1;  // past the leading '/'
  while (start <= absolute_path.size()) {
    std::size_t end = absolute_path.find('/', start);
    if (end == std::string::npos) end = absolute_path.size();
    uri += "/" + url_segment(absolute_path.substr(start, end - start));
    start = end + 1;
  }
  return uri;
}

std::string viewer_page(const std::string& title, int32_t width, int32_t height,
                        const std::string& tile_source, const std::string& library,
                        const std::string& location) {
  // Escaped for the attribute only: location must already be a valid URL, with its segments
  // percent-encoded.
  const std::string link =
      location.empty()
          ? ""
          : " <a id=\"location\" href=\"" + xml_escaped(location) + "\">location</a>";
  // Holds an entity, so it goes into the page as markup, without xml_escaped.
  const std::string size = number(width) + " &times; " + number(height) + " pixels";
  // library is used in two places with two escapes: as an attribute for the script's address and
  // as a string literal for the images' folder. tile_source goes in unescaped, so its maker must
  // have quoted the strings inside it. In the script, the getFullyLoaded test comes after the
  // handler is added, to catch an image that was fully loaded before the handler could hear of it;
  // without it the state could stay at open.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
         viewer_page_mark + "\n"
         "<title>" + xml_escaped(title) + "</title>\n"
         "<style>\n"
         "  html, body { margin: 0; height: 100%; background: #111; color: #ddd;\n"
         "    font: 14px/1.4 sans-serif; }\n"
         "  body { display: flex; flex-direction: column; }\n"
         "  header { padding: 6px 12px; }\n"
         "  header h1 { display: inline; font-size: 16px; margin: 0 12px 0 0; }\n"
         "  header a { color: #9cf; margin-left: 12px; }\n"
         "  #viewer { flex: 1; min-height: 0; }\n"
         "</style>\n</head>\n"
         "<body data-state=\"loading\">\n"
         "<header><h1>" + xml_escaped(title) + "</h1><span id=\"size\">" + size +
         "</span>" + link + "</header>\n"
         "<div id=\"viewer\"></div>\n"
         "<script src=\"" + xml_escaped(library) + "openseadragon.min.js\"></script>\n"
         "<script>\n"
         "(function () {\n"
         "  // The state a test or a script can wait for: loading, open,\n"
         "  // fully-loaded (every tile in view drawn) or failed.\n"
         "  function state(name) { document.body.setAttribute('data-state', name); }\n"
         "  if (typeof OpenSeadragon === 'undefined') { state('failed'); return; }\n"
         "  // The canvas drawer draws tiles loaded from file://, which WebGL refuses.\n"
         "  var viewer = OpenSeadragon({\n"
         "    id: 'viewer',\n"
         "    prefixUrl: " + quoted(library + "images/") + ",\n"
         "    drawer: 'canvas',\n"
         "    showNavigator: true,\n"
         "    tileSources: " + tile_source + "\n"
         "  });\n"
         "  viewer.addHandler('open-failed', function () { state('failed'); });\n"
         "  viewer.addHandler('open', function () {\n"
         "    state('open');\n"
         "    var image = viewer.world.getItemAt(0);\n"
         "    image.addHandler('fully-loaded-change', function (event) {\n"
         "      state(event.fullyLoaded ? 'fully-loaded' : 'open');\n"
         "    });\n"
         "    if (image.getFullyLoaded()) state('fully-loaded');\n"
         "  });\n"
         "})();\n"
         "</script>\n</body>\n</html>\n";
}
