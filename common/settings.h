// Settings seam: the loader's few remembered values. Production is the toolkit's settings
// store (loader/window/settings_wx.cpp); tests use MemorySettings.
#pragma once
#include <map>
#include <string>

namespace zobrin {

class Settings {
 public:
  virtual ~Settings() = default;
  // The stored integer, or fallback when the key is absent or not a number.
  virtual long read_int(const std::string& key, long fallback) = 0;
  // The stored string, or fallback when the key is absent.
  virtual std::string read_string(const std::string& key, const std::string& fallback) = 0;
  virtual void write_int(const std::string& key, long value) = 0;
  virtual void write_string(const std::string& key, const std::string& value) = 0;
  // Makes the written values durable.
  virtual void flush() = 0;
};

class MemorySettings : public Settings {
 public:
  long read_int(const std::string& key, long fallback) override;
  std::string read_string(const std::string& key, const std::string& fallback) override;
  void write_int(const std::string& key, long value) override { ints[key] = value; }
  void write_string(const std::string& key, const std::string& value) override {
    strings[key] = value;
  }
  void flush() override { ++flushes; }
  std::map<std::string, long> ints;
  std::map<std::string, std::string> strings;
  int flushes = 0;
};

}  // namespace zobrin
