// The identity and copy operations every storage class shares: it names itself by its class-name
// literal (the key of its persistence registration), clones itself with its copy constructor and
// assigns itself from another object of exactly its class by destroying itself in place and
// copy-constructing from the other; anything else, itself included, is ignored.
#pragma once

#include "common/streams/persistent.h"
#include "tc/framework/parameters/parameter.h"

// Derive as `class X : public StorageClass<X, Base>` and give X a `static constexpr const char*
// className`.
template <class Self, class Base>
class StorageClass : public Base {
public:
    using Base::Base;

    void Assign(const Persistent& other) override { assignSameClass(static_cast<Self*>(this), other); }
    const char* GetClassName() const override { return Self::className; }
    Persistent* Clone() const override { return new Self(static_cast<const Self&>(*this)); }
};
