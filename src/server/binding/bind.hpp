// Request binding: JSON bodies, queries, forms and path parameters into declared records,
// each validated after it is read.
#pragma once

#include "server/binding/bind_form.hpp"
#include "server/binding/bind_json.hpp"
