#include "library/catalogue.h"

#include <algorithm>

namespace ormlink {
namespace {

constexpr std::array<Product, 10> kCatalogue = {{
    {0x8001, "Tavro", 4, 3},
    {0x8010, "Quelin", 4, 0},
    {0x8011, "Pelvor", 4, 0},
    {0x8012, "Strell", 4, 0},
    {0x8014, "Varnick", 4, 0},
    {0x8015, "Dossel", 4, 0},
    {0x8016, "Fennow", 4, 0},
    {0x8020, "Zephal", 0, 5},
    {0x8030, "Brodny", 2, 0},
    {0xC001, "Mirsk", 0, 0},
}};

}  // namespace

const Product* findProduct(UInt16 productID) {
  const auto* row = std::find_if(kCatalogue.begin(), kCatalogue.end(),
                                 [productID](const Product& p) { return p.productID == productID; });
  return row == kCatalogue.end() ? nullptr : row;
}

}  // namespace ormlink
