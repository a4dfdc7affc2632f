// A seeded generator of uniformly distributed unsigned numbers in a settable range. The same seed and
// range give the same sequence; seed 0 takes the milliseconds since local midnight once, at the next
// reseed.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int.hpp>
#include <boost/random/variate_generator.hpp>

template <typename T>
class RandomNumberGenerator {
 public:
  RandomNumberGenerator(unsigned int seed, T min, T max) : seed_(seed) {
    if (std::is_signed<T>::value) throw std::domain_error("RandomNumberGenerator only works for unsigned types.");
    setRange(min, max);
    reseed();
  }
  RandomNumberGenerator(const RandomNumberGenerator&) = delete;
  RandomNumberGenerator& operator=(const RandomNumberGenerator&) = delete;
  virtual ~RandomNumberGenerator() = default;

  virtual T generate() { return (*distribution_)(); }
  // The management-processor layer's name for generate.
  T next() { return generate(); }
  // std::invalid_argument when max is below min; the earlier range stays in use.
  virtual void setRange(T min, T max) {
    min_ = min;
    max_ = max;
    if (max < min)
      throw std::invalid_argument("RandomNumberGenerator::setRange: min (" + std::to_string(+min) + ") should be <= max (" +
                                  std::to_string(+max) + ")!");
    distribution_ = std::make_unique<Distribution>(engine_, boost::uniform_int<T>(min, max));
  }
  virtual void setSeed(unsigned int seed) {
    seed_ = seed;
    reseed();
  }
  virtual void reseed() {
    if (seed_ == 0)
      seed_ = static_cast<unsigned int>(
          boost::posix_time::microsec_clock::local_time().time_of_day().total_milliseconds());
    engine_.seed(seed_);
  }
  virtual unsigned int getSeed() const { return seed_; }

 private:
  using Distribution = boost::variate_generator<boost::mt19937&, boost::uniform_int<T>>;
  unsigned int seed_;
  boost::mt19937 engine_;
  T min_ = 0;
  T max_ = 0;
  std::unique_ptr<Distribution> distribution_;
};
