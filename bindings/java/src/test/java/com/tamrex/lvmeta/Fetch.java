package com.tamrex.lvmeta;

import java.io.IOException;
import java.util.concurrent.CompletableFuture;

/** A transport written as a function of the URL, answering on the calling thread. */
@FunctionalInterface
interface Fetch extends Transport {
    Response fetch(String url) throws IOException;

    @Override
    default CompletableFuture<Response> send(Request request) {
        return Transport.blocking(r -> fetch(r.url())).send(request);
    }
}
