/*
 * Serialises certificate stores and key-provider records to little-endian binary and back, and
 * converts between UTF-8 and UTF-16LE. A store file is an 8-byte header (a zero word, then
 * kStoreMagic), followed by each certificate as its persisted property entries and then one
 * certificate entry, and ends with a zero entry header. Decoding walks entries with the
 * bounds-checked EntryReader and attaches the properties gathered so far to the next certificate
 * entry, so properties must precede their certificate. Key-provider records have two forms: an
 * offset-based blob for the store (Encode/DecodeKeyProvInfo) and a flat public struct whose
 * pointers point into one caller buffer (FlatKeyProvInfoSize, then WriteFlatKeyProvInfo).
 */
#include "certkit/store_format.h"

#include <algorithm>
#include <cstring>

#include "certkit/last_error.h"

namespace certkit {
namespace {

// Appends in little-endian order: 0x11223344 is appended as 44 33 22 11.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 24));
}

// Overwrites four bytes in place, so the vector must already extend to at + 4.
void SetU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<uint8_t>(v);
  (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
  (*out)[at + 2] = static_cast<uint8_t>(v >> 16);
  (*out)[at + 3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Every entry header is id, encoding and length; the encoding word written is always
// kAsnEncodingType, and decoding reads it but never checks it.
void PutEntry(std::vector<uint8_t>* out, uint32_t id, const std::vector<uint8_t>& bytes) {
  PutU32(out, id);
  PutU32(out, kAsnEncodingType);
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// Reads entries one at a time, refusing any length that runs past the end.
class EntryReader {
 public:
  // Holds pos_ <= size_ at all times, which keeps the unsigned subtractions in Next from wrapping.
  EntryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool AtEnd() const { return pos_ == size_; }

  // False on a truncated header or a length beyond the bytes left.
  bool Next(uint32_t* id, uint32_t* encoding, const uint8_t** bytes, uint32_t* length) {
    // When it returns false, pos_ may already be past the header, so the reader must not be used
    // again after a failure.
    if (size_ - pos_ < kEntryHeaderSize) return false;
    *id = GetU32(data_ + pos_);
    *encoding = GetU32(data_ + pos_ + 4);
    *length = GetU32(data_ + pos_ + 8);
    pos_ += kEntryHeaderSize;
    // Compares against the bytes left, not pos_ + length, so a huge length cannot overflow and
    // pass the check.
    if (*length > size_ - pos_) return false;
    *bytes = data_ + pos_;
    pos_ += *length;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Rounds up to a multiple of a, which must be nonzero: AlignUp(5, 4) = 8 and AlignUp(8, 4) = 8.
size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// Encodes one code point, for example 0xE9 as C3 A9. It has no range check, so callers pass values
// below 0x110000; Utf16LeToUtf8 never produces more than 0x10FFFF.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A UTF-16LE text at `offset` that ends with a zero unit inside the bytes.
bool ReadWideText(const uint8_t* data, size_t size, uint32_t offset, std::string* out) {
  // Scans two-byte units from offset, which may be odd. Text with no zero unit before the end of
  // the data fails, and so does an offset past the end. An offset equal to size gives no units and
  // also fails.
  if (offset > size) return false;
  for (size_t p = offset; p + 1 < size; p += 2) {
    if (data[p] == 0 && data[p + 1] == 0) {
      *out = Utf16LeToUtf8(data + offset, (p - offset) / 2);
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns the first match; the pointer is invalidated by any later change to the list.
const std::vector<uint8_t>* FindProperty(const PropertyList& props, uint32_t id) {
  for (const Property& p : props) {
    if (p.id == id) return &p.value;
  }
  return nullptr;
}

// Replaces an existing value in place so the order is kept; a list built only through this
// function holds each id at most once.
void SetProperty(PropertyList* props, uint32_t id, std::vector<uint8_t> value) {
  for (Property& p : *props) {
    if (p.id == id) {
      p.value = std::move(value);
      return;
    }
  }
  props->push_back(Property{id, std::move(value)});
}

void RemoveProperty(PropertyList* props, uint32_t id) {
  props->erase(
      std::remove_if(props->begin(), props->end(), [id](const Property& p) { return p.id == id; }),
      props->end());
}

// Id 0 marks the end of a store and the element ids mark records, so writing them as properties
// would split or end an element on decoding; kPropKeyContext is never written either.
bool IsPersisted(uint32_t id) {
  return id != 0 && id != kPropKeyContext && id != kCertElementId && id != kCrlElementId &&
         id != kCtlElementId;
}

// Must count the same entries that AppendElement writes; it is used only to reserve space ahead of
// time.
size_t ElementSize(const StoredCert& cert) {
  size_t n = kEntryHeaderSize + cert.der.size();
  for (const Property& p : cert.props) {
    if (IsPersisted(p.id)) n += kEntryHeaderSize + p.value.size();
  }
  return n;
}

// Properties are written before the certificate entry because both decoders attach the properties
// they have gathered to the next certificate entry they meet.
void AppendElement(const StoredCert& cert, std::vector<uint8_t>* out) {
  out->reserve(out->size() + ElementSize(cert));
  for (const Property& p : cert.props) {
    if (IsPersisted(p.id)) PutEntry(out, p.id, p.value);
  }
  PutEntry(out, kCertElementId, cert.der);
}

// The three closing zero words read back as an entry with id 0 and length 0, which DecodeFileStore
// treats as the end marker. An empty list still yields the header and this marker.
std::vector<uint8_t> EncodeFileStore(const std::vector<StoredCert>& certs) {
  std::vector<uint8_t> out;
  PutU32(&out, 0);
  PutU32(&out, kStoreMagic);
  for (const StoredCert& c : certs) AppendElement(c, &out);
  PutU32(&out, 0);
  PutU32(&out, 0);
  PutU32(&out, 0);
  return out;
}

// Decodes a single element: it returns at the first certificate entry and ignores anything after
// it. A CRL or CTL entry gives kErrUnexpectedMsgType; an end marker, a truncated entry or running
// out of data before a certificate gives kErrBadEncode, and out is left unchanged. A repeated
// property id keeps the last value.
bool DecodeElement(const uint8_t* data, size_t size, StoredCert* out) {
  if (data == nullptr) return Fail(kErrInvalidArg);
  EntryReader reader(data, size);
  PropertyList props;
  uint32_t id, encoding, length;
  const uint8_t* bytes;
  while (reader.Next(&id, &encoding, &bytes, &length)) {
    if (id == kCertElementId) {
      out->der.assign(bytes, bytes + length);
      out->props = std::move(props);
      return true;
    }
    if (id == kCrlElementId || id == kCtlElementId) return Fail(kErrUnexpectedMsgType);
    if (id == 0) break;
    SetProperty(&props, id, std::vector<uint8_t>(bytes, bytes + length));
  }
  return Fail(kErrBadEncode);
}

bool DecodeFileStore(const uint8_t* data, size_t size, std::vector<StoredCert>* out) {
  // A short input or a wrong header word gives kErrFileError, and out is left untouched.
  if (size < 8 || GetU32(data) != 0 || GetU32(data + 4) != kStoreMagic) return Fail(kErrFileError);
  EntryReader reader(data + 8, size - 8);
  std::vector<StoredCert> certs;
  PropertyList pending;
  uint32_t id, encoding, length;
  const uint8_t* bytes;
  // Any truncated entry fails the whole load with out unchanged. Data that ends cleanly on an
  // entry boundary is accepted without an end marker, and bytes after the marker are ignored.
  while (!reader.AtEnd()) {
    if (!reader.Next(&id, &encoding, &bytes, &length)) return Fail(kErrFileError);
    if (id == 0) break;  // the end marker
    if (id == kCertElementId) {
      // pending is cleared after the move because a moved-from vector's contents are unspecified,
      // and leftovers would be attached to the next certificate.
      certs.push_back(StoredCert{std::vector<uint8_t>(bytes, bytes + length), std::move(pending)});
      pending.clear();
    } else if (id == kCrlElementId || id == kCtlElementId) {
      // CRL and CTL records are skipped together with the properties that preceded them, so those
      // properties never reach a certificate.
      pending.clear();
    } else {
      // Properties with no certificate entry after them are dropped when the loop ends.
      SetProperty(&pending, id, std::vector<uint8_t>(bytes, bytes + length));
    }
  }
  *out = std::move(certs);
  return true;
}

// The blob starts with a 28-byte header of seven words: container offset, provider offset,
// provider type, flags, parameter count, parameter offset and key spec. Then come 16-byte
// parameter records, each parameter's data padded to 4 bytes, and finally the container and
// provider names as zero-terminated UTF-16LE. Every offset counts from the start of the blob, and
// an offset of 0 means absent.
std::vector<uint8_t> EncodeKeyProvInfo(const KeyProvInfo& info) {
  constexpr size_t kHeader = 28;
  constexpr size_t kParam = 16;
  std::vector<uint8_t> out(kHeader + kParam * info.params.size(), 0);
  SetU32(&out, 8, info.provider_type);
  SetU32(&out, 12, info.flags);
  SetU32(&out, 16, static_cast<uint32_t>(info.params.size()));
  // The parameter records start immediately after the header, so the offset is 28 whenever any are
  // present.
  SetU32(&out, 20, info.params.empty() ? 0 : static_cast<uint32_t>(kHeader));
  SetU32(&out, 24, info.key_spec);
  for (size_t i = 0; i < info.params.size(); ++i) {
    const KeyProvParam& p = info.params[i];
    size_t at = kHeader + kParam * i;
    SetU32(&out, at, p.param);
    // The offset is taken before the insert, so it is where this data lands. For example, one
    // parameter with 3 bytes has its data at offset 44, and the padding then brings the blob to 48
    // bytes.
    SetU32(&out, at + 4, p.data.empty() ? 0 : static_cast<uint32_t>(out.size()));
    SetU32(&out, at + 8, static_cast<uint32_t>(p.data.size()));
    SetU32(&out, at + 12, p.flags);
    out.insert(out.end(), p.data.begin(), p.data.end());
    out.resize(AlignUp(out.size(), 4), 0);
  }
  if (info.has_container) {
    // The offset is set even for an empty name, which then points at a single zero unit; this
    // keeps an empty name distinct from an absent one, whose offset stays 0.
    SetU32(&out, 0, static_cast<uint32_t>(out.size()));
    std::vector<uint8_t> w = Utf8ToUtf16Le(info.container);
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(0);
    out.push_back(0);
  }
  if (info.has_provider) {
    SetU32(&out, 4, static_cast<uint32_t>(out.size()));
    std::vector<uint8_t> w = Utf8ToUtf16Le(info.provider);
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

// Validates each offset and length against the size before reading; any out-of-range value gives
// kErrBadEncode and leaves out unchanged.
bool DecodeKeyProvInfo(const uint8_t* data, size_t size, KeyProvInfo* out) {
  constexpr size_t kHeader = 28;
  constexpr size_t kParam = 16;
  if (data == nullptr || size < kHeader) return Fail(kErrBadEncode);
  KeyProvInfo info;
  uint32_t container_off = GetU32(data);
  uint32_t provider_off = GetU32(data + 4);
  info.provider_type = GetU32(data + 8);
  info.flags = GetU32(data + 12);
  uint32_t count = GetU32(data + 16);
  uint32_t params_off = GetU32(data + 20);
  info.key_spec = GetU32(data + 24);
  if (container_off != 0) {
    if (!ReadWideText(data, size, container_off, &info.container)) return Fail(kErrBadEncode);
    info.has_container = true;
  }
  if (provider_off != 0) {
    if (!ReadWideText(data, size, provider_off, &info.provider)) return Fail(kErrBadEncode);
    info.has_provider = true;
  }
  if (count != 0) {
    // Dividing the bytes left by the record size avoids overflow in the multiplication. For
    // example, with size 60 and params_off 28, at most (60 - 28) / 16 = 2 records fit.
    if (params_off > size || count > (size - params_off) / kParam) return Fail(kErrBadEncode);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = data + params_off + kParam * i;
      KeyProvParam param;
      param.param = GetU32(p);
      uint32_t off = GetU32(p + 4);
      uint32_t len = GetU32(p + 8);
      param.flags = GetU32(p + 12);
      if (len != 0) {
        // A parameter with zero length keeps empty data whatever its offset says, so its offset is
        // not checked.
        if (off > size || len > size - off) return Fail(kErrBadEncode);
        param.data.assign(data + off, data + off + len);
      }
      info.params.push_back(std::move(param));
    }
  }
  *out = std::move(info);
  return true;
}

// Copies the names, so the public struct need not outlive the result. A null name means absent; a
// null params pointer ignores param_count; a null data pointer gives empty data even when size is
// nonzero.
KeyProvInfo FromPublic(const certkit_key_prov_info& in) {
  KeyProvInfo info;
  if (in.container_name != nullptr) {
    info.has_container = true;
    info.container = in.container_name;
  }
  if (in.provider_name != nullptr) {
    info.has_provider = true;
    info.provider = in.provider_name;
  }
  info.provider_type = in.provider_type;
  info.flags = in.flags;
  info.key_spec = in.key_spec;
  if (in.params != nullptr) {
    for (uint32_t i = 0; i < in.param_count; ++i) {
      KeyProvParam p;
      p.param = in.params[i].param;
      p.flags = in.params[i].flags;
      if (in.params[i].data != nullptr) {
        p.data.assign(in.params[i].data, in.params[i].data + in.params[i].size);
      }
      info.params.push_back(std::move(p));
    }
  }
  return info;
}

// Must match the layout that WriteFlatKeyProvInfo produces: the head padded to the parameter
// alignment, then the parameter array, then the data bytes unpadded, then each name with its
// terminating NUL.
size_t FlatKeyProvInfoSize(const KeyProvInfo& info) {
  size_t n = AlignUp(sizeof(certkit_key_prov_info), alignof(certkit_key_prov_param));
  n += sizeof(certkit_key_prov_param) * info.params.size();
  for (const KeyProvParam& p : info.params) n += p.data.size();
  if (info.has_container) n += info.container.size() + 1;
  if (info.has_provider) n += info.provider.size() + 1;
  return n;
}

// The buffer must hold at least FlatKeyProvInfoSize(info) bytes. Every pointer in the resulting
// struct points into the buffer, so the buffer cannot be moved or freed while the struct is in
// use.
void WriteFlatKeyProvInfo(const KeyProvInfo& info, void* buffer) {
  auto* base = static_cast<uint8_t*>(buffer);
  size_t pos = AlignUp(sizeof(certkit_key_prov_info), alignof(certkit_key_prov_param));
  certkit_key_prov_info head{};
  head.provider_type = info.provider_type;
  head.flags = info.flags;
  head.key_spec = info.key_spec;
  head.param_count = static_cast<uint32_t>(info.params.size());
  certkit_key_prov_param* params = nullptr;
  if (!info.params.empty()) {
    params = reinterpret_cast<certkit_key_prov_param*>(base + pos);
    pos += sizeof(certkit_key_prov_param) * info.params.size();
  }
  head.params = params;
  for (size_t i = 0; i < info.params.size(); ++i) {
    certkit_key_prov_param p{};
    p.param = info.params[i].param;
    p.flags = info.params[i].flags;
    p.size = static_cast<uint32_t>(info.params[i].data.size());
    p.data = p.size == 0 ? nullptr : base + pos;
    if (p.size != 0) std::memcpy(base + pos, info.params[i].data.data(), p.size);
    pos += p.size;
    std::memcpy(&params[i], &p, sizeof p);
  }
  if (info.has_container) {
    head.container_name = reinterpret_cast<char*>(base + pos);
    std::memcpy(base + pos, info.container.c_str(), info.container.size() + 1);
    pos += info.container.size() + 1;
  }
  if (info.has_provider) {
    head.provider_name = reinterpret_cast<char*>(base + pos);
    std::memcpy(base + pos, info.provider.c_str(), info.provider.size() + 1);
    pos += info.provider.size() + 1;
  }
  // The head is copied in last, once the parameter pointer and both name pointers are known.
  std::memcpy(base, &head, sizeof head);
}

// Joins a high surrogate with a following low one into one code point; for example D83D DE00 gives
// 0x1F600. A high surrogate at the last unit, or one followed by a non-low unit, is treated as
// lone.
std::string Utf16LeToUtf8(const uint8_t* data, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = static_cast<uint32_t>(data[2 * i]) | static_cast<uint32_t>(data[2 * i + 1]) << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = static_cast<uint32_t>(data[2 * i + 2]) | static_cast<uint32_t>(data[2 * i + 3])
                                                                 << 8;
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    // A lone high or low surrogate becomes U+FFFD rather than being written as an invalid UTF-8
    // sequence.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
    AppendUtf8(u, &out);
  }
  return out;
}

// Each malformed sequence yields one U+FFFD. A stray continuation byte, or a lead byte of 0xF8 or
// above, consumes one byte; a bad continuation byte is left in place and read again as the next
// lead.
std::vector<uint8_t> Utf8ToUtf16Le(const std::string& text) {
  std::vector<uint8_t> out;
  auto put = [&out](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<uint8_t>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    }
    ++i;
    // break leaves before ++i runs, so the offending byte is not consumed.
    for (size_t k = 0; k < extra; ++k, ++i) {
      if (i >= text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
    }
    // Code points above 0xFFFF become a surrogate pair. For example, 0x1F600 minus 0x10000 is
    // 0xF600, giving D83D then DE00. Values of 0x110000 and above become U+FFFD on the next
    // branch.
    if (cp >= 0x10000 && cp < 0x110000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp > 0xFFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

}  // namespace certkit
