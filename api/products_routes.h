// api/products_routes.h
//
// The routes of the catalogue screens: categories and brands, products with
// their variants, variant lookup by code and by id, the stock card of one
// variant, variant deletion, internal barcodes, the price review and bulk
// price changes. Each handler takes the session, then its path id, query or
// body through the strict reader, runs one domain call under the database
// mutex and writes the record; the domain calls decide every permission.
// The stock, count and item-workbook routes are in stock_routes.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::products_routes {

Router router();

}  // namespace tarvo::api::products_routes
