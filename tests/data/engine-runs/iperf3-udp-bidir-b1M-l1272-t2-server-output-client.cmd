side=client port=15669 cmd=iperf3 -c 127.0.0.1 -p 15669 -i 1 --forceflush -u --bidir --get-server-output -b 1M -l 1272 -t 2
exit=0
