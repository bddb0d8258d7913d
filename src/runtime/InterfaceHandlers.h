// The editors' interfaces of the running program over its control socket: one request per
// method, answered on the main thread (runtime/ControlServer.h). runtime/RemoteInterfaces.h is
// the other side. Every value of a request is untrusted: a wrong type, a missing key, an index
// or enumeration out of range, or too long a text gets an error reply and changes nothing.
//
// Shapes (besides "id" and "op"; replies besides "id" and "ok"). LIST is "filters", "monitors",
// "logFormats" or "logFields"; RECORD a record object with the keys of the rules text
// (RulesText.h) without "Index", passwords included; BYTES a text, or a list of byte numbers for
// bytes that are not UTF-8; LOGIN {"dataSource","user","password"}.
//   records.list       {list}                   -> {records:[{index, record:RECORD}]}
//   records.get        {list, index}            -> {record:RECORD}
//   records.add        {list, record}           -> {index, generation, previous}
//   records.set        {list, index, record}    -> {generation, previous}
//   records.delete     {list, index}            -> {generation, previous}
//   records.exchange   {list, first, second}    -> {generation, previous}
//   records.save       {list}                   -> {}
//   records.generation {}                       -> {generation}
//   filters.counts     {}                       -> {counts:[{index, matched, failed, lastHitMs}]}
//   filters.reset      {}                       -> {}
//   filters.simulate   {datagram:BYTES, peer:BYTES} -> {message:{...}, pass:{...}}
//   filters.senders    {limit}                  -> {senders:[{peer:BYTES, datagram:BYTES}]}
//   monitors.activity  {}                       -> {activity:[{index, filesExported,
//                                                   linesExported, lastError}]}
//   monitors.problem   {index, record}          -> {problem:TEXT}
//   databases.sources  {}                       -> {sources:[TEXT]}
//   databases.tables   {login}                  -> {tables:[TEXT]}
//   databases.columns  {login, table}           -> {columns:[TEXT]}
//   databases.try      {login}                  -> {}
//   databases.test     {type, login}            -> {reports:[{steps:[0|1|2 x5], status}]}
//                                                  (every progress report, the result last)
//   preview.cut        {format, line:BYTES}     -> {values:[BYTES]}
// The generation counts the changes of the record lists, whoever made them; a change's reply
// gives it before ("previous") and after the change, so that a client that knew "previous"
// knows that no one else changed anything meanwhile.
#pragma once

#include "runtime/ControlServer.h"
#include "runtime/DatabaseTools.h"
#include "runtime/FilterActivity.h"
#include "runtime/LogLinePreview.h"
#include "runtime/MonitorActivity.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::runtime {

// All five outlive the handlers (and every copy of them); the configuration is subscribed to
// until the last copy goes.
ControlHandlers InterfaceControlHandlers(RecordsConfiguration& configuration,
                                         FilterActivity& filters, MonitorActivity& monitors,
                                         DatabaseTools& databases, LogLinePreview& preview);

}  // namespace corvane::runtime
