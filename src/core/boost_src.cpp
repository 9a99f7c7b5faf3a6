// The compiled part of Boost.Asio for the whole program: every target that links
// corvanta_core builds with BOOST_ASIO_SEPARATE_COMPILATION, so Asio's
// implementation is compiled once, here.
#include <boost/asio/impl/src.hpp>
