// Awaitable operations whose work happens on our strand or in webrtcbin: the awaiting
// coroutine is always resumed through its own executor, never on the thread that finished.
#pragma once

#include "link/webrtc/gobject_ref.h"
#include "link/webrtc/signal_hook.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace corvane::link::webrtc {

template <class Handler, class T>
void complete_later(Handler handler, T value) {
    auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
    });
}

// The work travels as a raw pointer, and the initiation takes ownership of the heap object at
// once (GCC 12 coroutine rule, docs/architecture.md).
template <class Work>
struct StrandJob {
    Strand strand;
    Work work;
};

// Runs `work` on the strand and resumes the caller with what it returned.
template <class T, class Work>
boost::asio::awaitable<T> on_strand(const Strand& strand, Work work) {
    auto* job = new StrandJob<Work>{strand, std::move(work)};
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
        [](auto handler, StrandJob<Work>* raw_job) {
            std::unique_ptr<StrandJob<Work>> owned(raw_job);
            const Strand strand = owned->strand;
            boost::asio::post(strand, [handler = std::move(handler), owned = std::move(owned)]() mutable {
                complete_later(std::move(handler), T(owned->work()));
            });
        },
        boost::asio::use_awaitable, job);
}

// Emits a webrtcbin action with a fresh promise and awaits the reply. The promise's change
// function runs on a webrtcbin thread: it only takes a reference and posts to the strand,
// where `parse` reads the outcome. webrtcbin answers some actions with a null reply on success,
// so the result is passed too; a promise dropped unanswered counts as interrupted.
template <class T>
using PromiseParser = T (*)(GstPromiseResult result, const GstStructure* reply);

template <class T, class Emit>
boost::asio::awaitable<T> await_promise(const Strand& strand, Emit emit, PromiseParser<T> parse) {
    auto* job = new StrandJob<Emit>{strand, std::move(emit)};
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
        [](auto handler, StrandJob<Emit>* raw_job, PromiseParser<T> parse) {
            std::unique_ptr<StrandJob<Emit>> owned(raw_job);
            using Handler = decltype(handler);
            struct Op {
                Strand strand;
                std::optional<Handler> handler;
                PromiseParser<T> parse;

                void finish(PromiseRef promise) {
                    if (!handler) return;
                    boost::asio::post(strand, [handler = std::move(*handler), promise = std::move(promise),
                                               parse = parse]() mutable {
                        // Not pending any more, so this wait returns at once.
                        const GstPromiseResult result =
                            promise ? gst_promise_wait(promise.get()) : GST_PROMISE_RESULT_INTERRUPTED;
                        const GstStructure* reply =
                            result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise.get()) : nullptr;
                        complete_later(std::move(handler), parse(result, reply));
                    });
                    handler.reset();
                }
                // A promise released without an answer still resumes the caller, with an error.
                ~Op() { finish(nullptr); }
            };
            PromiseRef promise(gst_promise_new_with_change_func(
                [](GstPromise* changed, gpointer data) {
                    static_cast<Op*>(data)->finish(PromiseRef(gst_promise_ref(changed)));
                },
                new Op{owned->strand, std::move(handler), parse}, [](gpointer data) { delete static_cast<Op*>(data); }));
            owned->work(promise.get());
        },
        boost::asio::use_awaitable, job, parse);
}

}  // namespace corvane::link::webrtc
