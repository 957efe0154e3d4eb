/*
 * The bulk-walk benchmark's table for snmpd: a dlmod module (snmpd.conf:
 * "dlmod bulkwalk_table <path>/bulkwalk_table.so") that registers a
 * read-only table of BULKWALK_ROWS rows (the environment; 10000 without
 * it) under .1.3.6.1.4.1.32473.12.1.1, indexed by an INTEGER from 1: column 1
 * the index as an INTEGER, column 2 a 16-byte OCTET STRING ("row" and the
 * index, zero-padded). The box's side of the benchmark serves the same
 * rows at the same identifiers.
 *
 * Built against net-snmp's agent library:
 *   cc -shared -fPIC $(net-snmp-config --cflags) bulkwalk_table.c \
 *      -o bulkwalk_table.so $(net-snmp-config --agent-libs)
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <stdio.h>
#include <stdlib.h>

static const oid bulkwalk_table_oid[] = {1, 3, 6, 1, 4, 1, 32473, 12, 1, 1};
static netsnmp_handler_registration* registration;

enum { COLUMN_NUMBER = 1, COLUMN_TEXT = 2, TEXT_BYTES = 16, DEFAULT_ROWS = 10000 };

static long rows_wanted(void) {
  const char* text = getenv("BULKWALK_ROWS");
  long rows = text ? strtol(text, NULL, 10) : DEFAULT_ROWS;
  return rows > 0 ? rows : DEFAULT_ROWS;
}

void init_bulkwalk_table(void) {
  netsnmp_table_data_set* table = netsnmp_create_table_data_set("bulkwalkTable");
  if (!table) return;
  netsnmp_table_dataset_add_index(table, ASN_INTEGER);
  netsnmp_table_set_multi_add_default_row(table, COLUMN_NUMBER, ASN_INTEGER, 0, NULL, 0, COLUMN_TEXT,
                                          ASN_OCTET_STR, 0, NULL, 0, 0);
  registration = netsnmp_create_handler_registration(
      "bulkwalkTable", NULL, bulkwalk_table_oid, OID_LENGTH(bulkwalk_table_oid), HANDLER_CAN_RONLY);
  if (!registration || netsnmp_register_table_data_set(registration, table, NULL) != SNMPERR_SUCCESS) return;
  const long rows = rows_wanted();
  for (long i = 1; i <= rows; ++i) {
    netsnmp_table_row* row = netsnmp_create_table_data_row();
    if (!row) return;
    netsnmp_table_row_add_index(row, ASN_INTEGER, &i, sizeof i);
    char text[TEXT_BYTES + 1];
    snprintf(text, sizeof text, "row%013ld", i);
    netsnmp_set_row_column(row, COLUMN_NUMBER, ASN_INTEGER, &i, sizeof i);
    netsnmp_set_row_column(row, COLUMN_TEXT, ASN_OCTET_STR, text, TEXT_BYTES);
    netsnmp_table_dataset_add_row(table, row);
  }
}

void deinit_bulkwalk_table(void) {
  if (registration) netsnmp_unregister_handler(registration);
  registration = NULL;
}
