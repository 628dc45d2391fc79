/*
 * Gives the single process-wide ApiLinks, created on first use.
 */
#include "core/api_links.h"

ApiLinks &ApiLinks::instance()
{
    static ApiLinks links;
    return links;
}
