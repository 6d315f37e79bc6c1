#pragma once
// What the columns of an iPerf 2 stream's rows tell of its direction, which its "*" alone does not:
// a dual test shows two plain streams, and a listener marks with "*" the stream it sends.

#include <string_view>

namespace skymeter::metrics {

struct StreamColumns {
  bool writes = false;  // "Write/Err" after the rate: the stream sends
  bool reads = false;   // "Reads=Dist", or datagrams received: the stream receives

  // Adds what one row of the stream shows; `packet_counts` is whether the row reports datagrams
  // lost of received. A stream that writes sends, even where the client also prints the server's
  // report of it.
  void add(std::string_view raw_line, bool packet_counts);
};

}  // namespace skymeter::metrics
