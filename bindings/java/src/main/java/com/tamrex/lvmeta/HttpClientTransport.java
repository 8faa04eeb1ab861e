package com.tamrex.lvmeta;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.ByteBuffer;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.Flow;

/**
 * A {@link Transport} on the JDK's {@link HttpClient} (desktop and server
 * JVMs; Android has no {@code java.net.http}: use {@link OkHttpTransport}).
 * Requests go out through {@link HttpClient#sendAsync}: no thread waits for
 * an answer, and cancelling a request cancels its exchange. Connections are
 * kept alive and shared by all threads. Failure texts never carry the
 * request URL's key.
 */
public final class HttpClientTransport implements Transport {
    private final HttpClient client;
    private final HttpSettings settings;

    private HttpClientTransport(HttpClient client, HttpSettings settings) {
        this.client = client;
        this.settings = settings;
    }

    /**
     * @param settings timeouts, User-Agent, body cap and overrides
     * @return a transport with its own client
     */
    public static HttpClientTransport create(HttpSettings settings) {
        HttpClient client = HttpClient.newBuilder()
                                      .connectTimeout(settings.connectTimeout())
                                      .followRedirects(HttpClient.Redirect.NEVER)
                                      .build();
        return new HttpClientTransport(client, settings);
    }

    @Override
    public CompletableFuture<Response> send(Request request) {
        CompletableFuture<HttpResponse<byte[]>> pending;
        try {
            HttpRequest.Builder built = HttpRequest.newBuilder(URI.create(settings.target(request.url())))
                                                   .timeout(settings.totalTimeout())
                                                   .header("User-Agent", settings.userAgent())
                                                   .GET();
            for (Map.Entry<String, String> h : request.headers().entrySet()) built.header(h.getKey(), h.getValue());
            pending = client.sendAsync(built.build(), info -> new Capped(settings.maxBodyBytes()));
        } catch (IllegalArgumentException e) {
            return CompletableFuture.failedFuture(new IOException("invalid request " + Texts.safe(request.url())));
        }
        CompletableFuture<Response> answer = new CompletableFuture<>() {
            @Override
            public boolean cancel(boolean interrupt) {
                pending.cancel(true);
                return super.cancel(interrupt);
            }
        };
        pending.whenComplete((r, failure) -> {
            if (failure == null) {
                answer.complete(Response.of(r.statusCode(), r.body(), r.headers().map()));
                return;
            }
            Throwable cause = failure instanceof CompletionException && failure.getCause() != null
                ? failure.getCause() : failure;
            answer.completeExceptionally(new IOException(Texts.describe(cause)));
        });
        return answer;
    }

    /** Collects a body, failing as soon as it grows past the cap. */
    private static final class Capped implements HttpResponse.BodySubscriber<byte[]> {
        private final long cap;
        private final CompletableFuture<byte[]> body = new CompletableFuture<>();
        private final ByteArrayOutputStream out = new ByteArrayOutputStream();
        private Flow.Subscription subscription;

        Capped(long cap) {
            this.cap = cap;
        }

        @Override
        public void onSubscribe(Flow.Subscription s) {
            subscription = s;
            s.request(Long.MAX_VALUE);
        }

        @Override
        public void onNext(List<ByteBuffer> items) {
            for (ByteBuffer b : items) {
                if (body.isDone()) return;
                if (out.size() + (long) b.remaining() > cap) {
                    subscription.cancel();
                    body.completeExceptionally(new IOException("answer larger than " + cap + " bytes"));
                    return;
                }
                byte[] chunk = new byte[b.remaining()];
                b.get(chunk);
                out.write(chunk, 0, chunk.length);
            }
        }

        @Override
        public void onError(Throwable t) {
            body.completeExceptionally(t);
        }

        @Override
        public void onComplete() {
            body.complete(out.toByteArray());
        }

        @Override
        public CompletionStage<byte[]> getBody() {
            return body;
        }
    }
}
