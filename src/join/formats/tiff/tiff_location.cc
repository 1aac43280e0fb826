/*
 * Picks the TIFF tag that can carry a location document and builds its text. One byte test decides
 * between the plain description and the XMP packet, and within the packet a second test decides
 * between escaped text and base64. The size estimate repeats both choices without building
 * anything, so a change to either must be made in both places.
 */
#include "join/formats/tiff/tiff_location.h"

#include "document/text_coding.h"

namespace {

// An empty document passes, which leaves both tags empty and so writes none.
bool plain_ascii(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte > 127) return false;
  }
  return true;
}

}  // namespace

// The packet's text but for the document: the XML around it.
constexpr uint64_t xmp_framing_bytes = 512;

uint64_t tiff_location_bytes(const std::string& document) {
  if (plain_ascii(document)) return 2 * static_cast<uint64_t>(document.size());
  // Base64 makes 4 characters of every 3 bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  const uint64_t text = xml_can_hold(document) ? xml_escaped_size(document)
                                               : (document.size() + 2) / 3 * 4;
  return 4 * (text + xmp_framing_bytes);
}

std::string location_xmp_packet(const std::string& document) {
  const bool as_text = xml_can_hold(document);
  const std::string property = as_text ? "wztile:location" : "wztile:locationBase64";
  // The packet's begin attribute is the byte order mark in UTF-8.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\" xmlns:wztile=\"urn:wztile:xmp:1.0/\">\n"
         "<" + property + ">" + (as_text ? xml_escaped(document) : base64_text(document)) +
         "</" + property + ">\n"
         "</rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

tiff_location_tags tiff_location_tags_for(const std::string& document) {
  tiff_location_tags tags;
  if (plain_ascii(document)) {
    tags.description = document;
  } else {
    tags.xmp_packet = location_xmp_packet(document);
  }
  return tags;
}
