// How a TIFF print carries the view's location document, byte for byte.
// TIFF's ASCII type ends at a NUL and holds 7-bit characters only, so a
// plain-ASCII document goes into ImageDescription as it is and any other
// into an XMP packet, where XML can hold it.
#pragma once

#include <cstdint>
#include <string>

struct tiff_location_tags {
  std::string description;  // ImageDescription; empty: none
  std::string xmp_packet;   // XMLPacket; empty: none
};

// The tag that carries `document`: ImageDescription when every byte is 1 to
// 127, else the XMP packet of location_xmp_packet.
tiff_location_tags tiff_location_tags_for(const std::string& document);

// An XMP packet with one property in the namespace urn:wztile:xmp:1.0/:
// wztile:location, the document as XML text (document/text_coding.h), when it
// is UTF-8 that XML 1.0 can hold; else wztile:locationBase64, its bytes in
// base64.
std::string location_xmp_packet(const std::string& document);

// The bytes the TIFF sink holds at once for `document`'s tag: the tag's text
// and libtiff's copy of it; for an XMP packet also the escaped text and the
// packet growing while it is made, so four packets' worth.
uint64_t tiff_location_bytes(const std::string& document);
