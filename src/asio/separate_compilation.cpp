// Asio's and Beast's non-template code, compiled once here instead of inline in every file
// that uses them (every target linking this library builds with *_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
