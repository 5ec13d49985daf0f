#pragma once
// Sets a value (a setting, a global of the program) for a scope and puts the old one back.
template <typename T> class ScopedValue {
public:
    ScopedValue(T &slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
    ~ScopedValue() { slot_ = saved_; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &slot_;
    T saved_;
};
